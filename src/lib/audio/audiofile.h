// Audio files of every common kind, read through libsndfile and resampled with libsoxr;
// WAV output at any rate as 16-bit PCM or 32-bit float.
//
// Reading takes whatever libsndfile recognises: WAV in any chunk layout (LIST, fact,
// cue, odd-sized chunks, WAVE_FORMAT_EXTENSIBLE), PCM of 8 to 32 bits, float of 32 or
// 64 bits, AIFF, FLAC, Ogg/Vorbis and the rest of its list. Samples come out on the scale
// +-1: a 16-bit value s is s/32768 exactly, as wavreadm1616 gives it, so a plain 16 kHz
// mono 16-bit WAV reads the same samples through either reader. Several channels are
// averaged to one unless a single channel is asked for.
//
// A file that cannot be used comes back with a reason in words, such as "not an audio
// file of a known format" or "no samples". Calls on several threads are safe: libsndfile's
// process-wide error of a failed open is read under a lock held for the open alone.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zub {

class replacementset;

// Float files may exceed full scale; beyond this (60 dB above it) a value is no level of
// sound but a broken file, and would overflow the filters that follow.
inline constexpr double AUDIO_MAX_LEVEL = 1000.0;

struct audioinfo {
  double fs = 0.0;         // the file's sampling rate, Hz
  uint32_t channels = 0;   // channels in the file (before any mixing)
  std::string format;      // libsndfile's name of the container and encoding
  uint64_t announced = 0;  // samples per channel the header announces (0 if unknown);
                           // more than were read means the file is cut short
};

// name     path of the file
// channel  0 averages every channel into one; c >= 1 takes channel c alone
// samples  out  replaced by the samples, full scale +-1 (left empty on failure)
// info     out  rate, channel count and format of the file
// reason   out  on failure, why the file cannot be used (no trailing period)
// Returns the sample count (> 0), or 0 on failure: the file cannot be opened, is not
// audio of a format libsndfile knows, holds no samples or more than 2^32 - 1, has no
// channel c, or holds a sample that is not a finite number or lies beyond AUDIO_MAX_LEVEL,
// or lasts more than maxseconds (> 0) at its own rate, found while reading, so that the
// memory used stays within that duration's samples (the programs pass --maxdur).
uint32_t audioread(const std::string& name, uint32_t channel, std::vector<double>& samples,
                   audioinfo& info, std::string& reason, double maxseconds = 0);
// The same, the samples given a block at a time (as they are read, some thousands each,
// checked as audioread checks them) to visit, which returns false to stop the reading (0
// is then returned, with reason as visit left it, or "its reading was stopped"): a file of
// any length in bounded memory. A file refused part way has given its first blocks.
using audioblocks = std::function<bool(const double* samples, size_t count)>;
uint32_t audioreadblocks(const std::string& name, uint32_t channel, audioinfo& info,
                         std::string& reason, double maxseconds, const audioblocks& visit);
// The same for a file's bytes in memory (bytes [size]), through libsndfile's virtual I/O.
uint32_t audioreadmemory(const unsigned char* bytes, size_t size, uint32_t channel,
                         std::vector<double>& samples, audioinfo& info, std::string& reason,
                         double maxseconds = 0);

// The length of n samples resampled from fsin to fsout: round(n fsout/fsin).
inline double resampledlength(uint64_t n, double fsin, double fsout) {
  return std::round(static_cast<double>(n) * fsout / fsin);
}

// Band-limited resampling from fsin to fsout (libsoxr, high quality: passband to 0.91 of
// the lower Nyquist frequency, 125 dB stop band, linear phase). The output holds
// round(n fsout/fsin) samples aligned with the input (no added delay). Equal rates copy.
// Returns 0, or -1 (out left empty) for a rate that is not positive and finite, a result
// too long for 32-bit counts, or a failure of the resampler or of memory.
int audioresample(const double* x, uint32_t n, double fsin, double fsout, std::vector<double>& out);

// audioresample on samples given in blocks, for inputs of any length in bounded memory:
// the same samples, whatever the blocks. open with the rates and the input's length n (the
// output is cut or padded to round(n fsout/fsin), as audioresample's); push appends to out
// what the resampler gives for the block, finish the rest. false when a rate is not
// positive and finite, the output would exceed 32-bit counts, or the resampler or memory
// fails.
class resamplestream {
 public:
  resamplestream();
  ~resamplestream();
  resamplestream(const resamplestream&) = delete;
  resamplestream& operator=(const resamplestream&) = delete;
  bool open(double fsin, double fsout, uint32_t n);
  bool push(const double* x, size_t count, std::vector<double>& out);
  bool finish(std::vector<double>& out);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// audioreadblocks at the rate fsout (0: the file's own): the blocks resampled as they are
// read (resamplestream), to round(n fsout/fs) samples for the n samples the header
// announces, the same samples audioresample gives for the whole. Returns n as
// audioreadblocks does; 0 also when the file holds another count than it announces (the
// caller may resample what it holds whole) or the resampler fails.
uint32_t audioreadblocksat(const std::string& name, uint32_t channel, double fsout,
                           audioinfo& info, std::string& reason, const audioblocks& visit);

// Output encodings of audiowrite.
enum class audioencoding : uint8_t { pcm16 = 0, float32 = 1 };

// Writes a mono WAV file at rate fs (a whole number of Hz, 1 .. 2^31 - 1) through the
// replace-on-success path of writefilereplacing: 16-bit PCM with wavwritem1616's
// conversion (the same bytes at 16 kHz), or 32-bit IEEE float (format tag 3, with a fact
// chunk) holding the samples narrowed to single precision, NaN written as 0.
// samples in/out [count]; normalise = 1 first scales them in place to a peak of 0.99.
// Returns count, or 0 when the file cannot be written completely or count does not fit
// the header's 32-bit sizes.
// With a set, the file is held there until its commit (fdoubleio.h).
uint32_t audiowrite(const std::string& name, double* samples, uint32_t count, double fs,
                    audioencoding encoding, uint8_t normalise, replacementset* set = nullptr);

// The same file from samples given in blocks, for outputs of any length in bounded memory:
// the bytes audiowrite writes without normalising (which needs every sample first).
// next(block) fills the empty block with the next samples; it returns false, or gives none
// or more than count in all, to abandon the file (the old one then stands). Returns
// count, 0 on failure.
uint32_t audiowriteblocks(const std::string& name, uint32_t count, double fs,
                          audioencoding encoding,
                          const std::function<bool(std::vector<double>&)>& next,
                          replacementset* set = nullptr);

}  // namespace zub
