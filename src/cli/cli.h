// What the two programs share at their command line: exit statuses, messages on standard
// error, their options read, checked and explained from the vocoder's option table, the
// argument error that names the offending word, the wording of the library's statuses and
// warnings, numbered file names. Nothing here touches the signal processing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "paramread.h"
#include "vocoder.h"

namespace cli {

// Exit statuses, as scripts see them.
constexpr int kExitOk = 0;      // every file of the run succeeded (or the help was asked for)
constexpr int kExitFailed = 1;  // one or more files of the run failed; the rest were done
constexpr int kExitUsage = 2;   // malformed command line, index list or option value

// printf-style message to standard error, after flushing standard output so that a log
// holding both keeps their order. Returns 0.
int message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when any word after the program path is --help or -h.
bool wantshelp(std::span<const std::string> words);
// Prints "PROGRAM VERSION" when the words hold --version; whether it did.
bool printedversion(std::span<const std::string> words, const char* program);

// "Error: incorrect input arguments.", the reason (a sentence without its full stop, or
// empty for none), and "Type 'PROGRAM' for help.", on standard error. Returns kExitUsage.
int argumenterror(const std::string& program, std::string reason);

// After every lookup over the option region: a rejected index list, the first unconsumed
// option word (problem: readparams' sentence, empty for none), or a count of file names
// (positional words after the program path) other than 3 or 4 is reported (names: how the
// help writes them) and gives kExitUsage; kExitOk when the command line is well formed.
int checkcommandline(std::span<const std::string> words, size_t first, const std::string& problem,
                     const std::optional<std::string>& indlist, const char* names);

// The options of one program as given on its command line.
struct options {
  std::map<std::string, double, std::less<>> given;  // numbers, by the table's names
  std::optional<std::string> indlist;
  // the program, for the table's defaults
  zub::programkind program = zub::programkind::coder;
  bool has(std::string_view name) const { return given.find(name) != given.end(); }
  // The given value, or the table's default.
  double get(std::string_view name) const;
};

// Reads every option the table gives program from words (the option
// region from first on), then checks the command line as checkcommandline does and every
// value against its row: a refused value gives "Error: --NAME must RULE." and kExitUsage;
// a clamped one "Warning: --NAME=V is outside LO...HI; U is used." and goes on clamped.
// names: the file names as the help writes them. kExitOk when all is well.
int readoptions(std::vector<std::string>& words, size_t first, zub::programkind program, const char* names,
                options& out);

// The option lines of program's help, from the table: "--NAME=DEFAULT" and its help line,
// continuation lines indented beneath.
void printoptionhelp(zub::programkind program);
// The whole help: the banner lines, "=== TITLE v<version> ===", the about lines, the
// usage with the program's base name and its file names, the argument lines, the options
// and the closing lines.
void printhelp(const std::string& program, std::span<const char* const> banner, const char* title,
               std::span<const char* const> about, const char* files,
               std::span<const char* const> arguments, zub::programkind which,
               std::span<const char* const> closing);

// The programs' version, in their help: the library's.
inline constexpr const char* kVersion = zub::VERSION;

// A status of the library, worded: "Error: could not analyse NAME: REASON.".
int statuserror(const char* what, const std::string& name, zub::zubstatus status);
// The same with what the library recorded (diagnosiswords): the option and its value.
int statuserror(const char* what, const std::string& name, const zub::zubdiagnosis& why);
// A warning of the library, worded for the command line, on standard error.
int warn(const zub::zubwarning& w);

// One set of files, or a batch over indlist: every index is written into the numbered
// fields of the given names (each time afresh from them, so that a field of '?' is found
// every time), names[shown] is printed, and work(names) runs; a set whose index does not
// fit, or whose work fails, is counted and the batch goes on. Returns kExitOk when every
// set succeeded, else kExitFailed (after "Error: N of the batch's files failed.").
int runsets(const std::optional<std::string>& indlist, const std::vector<std::string>& given,
            size_t shown, const std::function<bool(const std::vector<std::string>&)>& work);

// Writes index into the numbered field of name (see replacefileindex); a name without a
// field stays as it is. False, after an error message, when the index is wider than the
// field, so that the batch does not read or write a file of another index.
bool numbername(std::string& name, uint32_t index);

// While a program writes one input's files as a set (fdoubleio.h: all new or all old):
// SIGINT, SIGTERM and SIGHUP remove the temporaries registered through hold, then end
// the program by the signal as it would have ended; held runs the set's commit with the
// three signals held back, so that a signal then ends the program after the whole set
// stands. The names are forgotten when the object goes (declare it before the set, whose
// own end removes the temporaries of a set not committed). One at a time per program.
class signalcleanup {
 public:
  signalcleanup();
  ~signalcleanup();
  signalcleanup(const signalcleanup&) = delete;
  signalcleanup& operator=(const signalcleanup&) = delete;
  // A temporary name of a replacementset (its observer), registered for removal on a
  // signal.
  static void hold(const std::string& temporary);
  // f() with the signals held back.
  int held(const std::function<int()>& f);
};

}  // namespace cli
