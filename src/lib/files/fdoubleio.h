// Parameter stream files: headerless little-endian IEEE 754 single-precision arrays.
//
// A stream file is its values and nothing else: value count = file size / 4 (1 to 3
// trailing bytes ignored), no header, no record of the stream's kind or dimensions. In
// memory a stream is an array of doubles; writing narrows each value to the nearest
// single-precision value, so everything but exactly representable values (such as the
// unvoiced mark -1e10) loses precision in a round trip.
//
// Writers never leave a half-written file where a good one stood: a regular file (or a
// new one) is written to a temporary name in the same folder and renamed over the target
// only once every byte reached the system; a failed or short write removes the temporary
// file and reports 0. Targets that are not regular files (/dev/null, a pipe, a terminal)
// are written straight through, and failures there are reported as well. An existing
// file the caller may not write to (say mode 444, for a user other than root) is refused
// and left as it is, although the folder would allow the rename.
//
// Files that belong together (the streams of one analysis and their description) are
// written as a set: every writer takes an optional replacementset, which holds each
// complete temporary file back until commit renames them all, so that a failure half way
// leaves every old file standing.
//
// Kept as API though no program, the binding or an example calls them (each has its test):
// ffloatread, ffloatwrite. They are float arrays read and written whole, for the streams
// of other tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zub {

// The temporary name a writer gives target while it writes it: target + ".tmp" + the
// process id + "_" + attempt (0, 1, ... while a name is taken). Every writer of the
// library, the programs and the package names its temporaries so.
std::string temporaryname(const std::string& target, int attempt);
// Whether name is such a temporary name: then its target and the writing process's id,
// for a tool that clears what killed writers left.
bool temporaryof(const std::string& name, std::string& target, long& pid);

// Files written in full under temporary names (temporaryname) beside their targets and
// renamed onto them together. A set destroyed before commit removes its temporaries, and
// the old files stand. A program that removes temporaries from a signal handler learns
// each name through `observer` before the file is created.
class replacementset {
 public:
  using observer = std::function<void(const std::string& temporary)>;
  replacementset() = default;
  explicit replacementset(observer o) : observer_(std::move(o)) {}
  replacementset(const replacementset&) = delete;
  replacementset& operator=(const replacementset&) = delete;
  ~replacementset() { abandon(); }

  // Renames every held file onto its target, in the order written. Returns 0, or -1 when
  // a rename failed: the files before it are then new, the rest old, and no temporary is
  // left. An empty set commits at once.
  int commit();
  // Removes the temporaries; every target keeps its old content.
  void abandon();
  size_t size() const { return staged_.size(); }

 private:
  friend int writefilereplacing(const std::string&, const std::function<bool(std::FILE*)>&,
                                replacementset*);
  std::string temporaryname(const std::string& target, int attempt) const;
  observer observer_;
  std::vector<std::pair<std::string, std::string>> staged_;  // (temporary, target)
};

// name    in   path; an empty name counts as absent
// values  out  replaced by the file's values widened to double
// reason  out  when given, why a read failed (a phrase without its full stop)
// Returns the number of values, 0 on failure (absent name, unopenable, not a regular file,
// empty or shorter than 4 bytes, too large to hold); values is then left empty. A named
// pipe, a device or a folder is refused at once rather than waited on.
uint32_t fdoubleread(const std::string& name, std::vector<double>& values,
                     std::string* reason = nullptr);

// A stream file read a block at a time, so that a stream of any length is held in bounded
// memory: the values fdoubleread gives, in order.
class fdoublereader {
 public:
  // The number of values in name, 0 on failure with reason as fdoubleread's.
  uint32_t open(const std::string& name, std::string* reason = nullptr);
  // Up to count values from where the last read ended, widened into values [count]: how
  // many were read, fewer only at the end of the file or on a read error (0 before open).
  uint32_t read(double* values, uint32_t count);
  // Back to the first value; false when the file cannot seek or was not opened.
  bool rewind();

 private:
  struct closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, closer> file_;
};

// The frames of an open stream of per values each, in order, read block frames at a time:
// next gives the next frame's values (widened), null once nframes are given or the file
// ends early.
class fdoubleframes {
 public:
  fdoubleframes(fdoublereader& reader, uint32_t nframes, uint32_t per, uint32_t block = 4096);
  const double* next();

 private:
  fdoublereader& reader_;
  uint32_t left_, per_, block_, held_ = 0, at_ = 0;
  std::vector<double> values_;
};

// Opens name (following links) for reading when it is a regular file: its descriptor, or
// -1 with reason (a phrase: "it is a link to nothing", "it is a named pipe, not a file",
// the system's word for a refused open). Never waits on a pipe or device.
int openregular(const std::string& name, std::string& reason);

// values  in/out  [count] doubles. keep = 1 converts into a temporary array and leaves
//                 values untouched; any other keep narrows in place, after which the first
//                 4*count bytes of values hold the little-endian floats of the file and
//                 the array no longer holds valid doubles.
// Returns count, or 0 on failure (absent name, count 0 - no file is created or touched -,
// a file that cannot be created or written completely).
// set     in/out  when given, the file joins the set and is renamed on its commit.
uint32_t fdoublewrite(const std::string& name, double* values, uint32_t count, uint8_t keep,
                      replacementset* set = nullptr);

// values [count] appended to the open stream f as fdoublewrite writes them (single
// precision, little-endian), through scratch: a stream written a block at a time as it is
// made, inside writefilereplacing's body. false when the write failed.
bool fdoubleappend(std::FILE* f, const double* values, size_t count,
                   std::vector<unsigned char>& scratch);

// The same without conversion.
uint32_t ffloatread(const std::string& name, std::vector<float>& values);
uint32_t ffloatwrite(const std::string& name, const float* values, uint32_t count,
                     replacementset* set = nullptr);

// Creates or replaces the file `name` with what `body` writes to the stream it is given,
// as described above. body returns false to abandon the write. Returns 0 when the file
// is complete, -1 otherwise (the previous file, if any, then stands unchanged). With a
// set, a complete file waits there for the set's commit (a target that is not a regular
// file is written through at once: it cannot be held back).
int writefilereplacing(const std::string& name, const std::function<bool(std::FILE*)>& body,
                       replacementset* set = nullptr);
// The same for a file whose content is made as it is written (a stream analysed as its
// samples come): where the file cannot be created, body runs all the same with a null
// stream, so that the making goes on and its own failures are known. body runs once.
int writefilewhilemaking(const std::string& name, const std::function<bool(std::FILE*)>& body,
                         replacementset* set = nullptr);

}  // namespace zub
