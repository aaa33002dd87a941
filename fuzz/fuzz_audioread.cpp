// Arbitrary bytes as an audio file of any kind libsndfile sniffs (WAV, AIFF, FLAC, Ogg and
// the rest): the reader must refuse with a reason or give finite samples, never crash or
// over-read; what it gives is then resampled to 16 kHz as the analysis would. The first
// byte picks the channel (0 mixes).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audiofile.h"

using namespace zub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<double> samples;
  audioinfo info;
  std::string reason;
  // Read from memory (libsndfile's virtual I/O): no file per input. A cap as the
  // programs' --maxdur sets one, at 10 s: a few bytes of FLAC or Ogg can decode to the
  // programs' hour, which takes minutes under the sanitizers, and the cap's code is the
  // same at any value.
  const uint32_t n = audioreadmemory(data + 1, size - 1, data[0] % 4, samples, info, reason, 10.0);
  if (n != samples.size()) __builtin_trap();
  if (n == 0 && reason.empty()) __builtin_trap();
  for (double v : samples)
    if (!std::isfinite(v)) __builtin_trap();
  // Resampling of what was read, bounded so that one input stays quick.
  if (n > 0 && n <= 200000 && info.fs >= 1000 && info.fs <= 200000) {
    std::vector<double> out;
    if (audioresample(samples.data(), n, info.fs, 16000, out) != 0) __builtin_trap();
    for (double v : out)
      if (!std::isfinite(v)) __builtin_trap();
  }
  return 0;
}
