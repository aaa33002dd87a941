// Arbitrary bytes as parameter streams for the synthesis: any values, NaN and infinities
// included, must give finite samples or none, never a crash or an out-of-bounds access.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ccanalysis.h"
#include "pitchanalysis.h"

using namespace zub;

namespace {

// A factor in [lo, hi] from one byte: the reach of the command line after clamping.
double factor(uint8_t b, double lo, double hi) {
  return lo + (hi - lo) * b / 255.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const uint32_t nframes = 1 + data[0] % 64, ccord = data[1] % 48;
  const double fpitch = factor(data[2], 0.25, 4), fvpitch = factor(data[3], 0, 4),
               fdur = factor(data[4], 0.25, 4);
  const double fwarp = factor(data[5], -0.99, 0.99), floud = factor(data[6], -4, 4);
  const double fpfilt = factor(data[7], 0, 1), fdrc = factor(data[8], 0, 1);
  const bool withfv = data[9] & 1;
  data += 10;
  size -= 10;
  const uint32_t cols = ccord + 1;
  const size_t nvalues = nframes * (2 + static_cast<size_t>(cols));
  std::vector<float> v(nvalues, 0.0f);
  std::memcpy(v.data(), data, std::min(size, nvalues * 4));
  std::vector<double> f0(nframes), fv(nframes), cc(nframes * cols);
  for (uint32_t t = 0; t < nframes; ++t) {
    f0[t] = v[t];
    fv[t] = v[nframes + t];
    for (uint32_t k = 0; k < cols; ++k) cc[t * cols + k] = v[2 * nframes + t * cols + k];
  }
  // The synthesis program's order of modifications.
  shiftlogpitch(nframes, f0.data(), std::log(fpitch));
  scalelogpitchrange(nframes, f0.data(), fvpitch);
  applycdrc16k042(cc.data(), ccord, nframes, fdrc);
  applycpostfilt16k042(cc.data(), ccord, nframes, fpfilt, nullptr);
  applycloudfilt16k042(cc.data(), ccord, nframes, floud);
  logf02f0(nframes, f0.data());
  const uint32_t shift = std::max<uint32_t>(1, static_cast<uint32_t>(80 * fdur));
  const double alpha = (0.42 - fwarp) / (1 - 0.42 * fwarp);
  const uint32_t n = getwaveformlength(shift, nframes);
  std::vector<double> out(n);
  const int r = cc2waveform(out.data(), n, 16000, shift, nframes, f0.data(),
                            withfv ? fv.data() : nullptr, ccord, cc.data(), alpha);
  // The library's own output, before any writer could hide a NaN as 0: every sample
  // finite, whatever the streams held.
  if (r == 0)
    for (double v : out)
      if (!std::isfinite(v)) __builtin_trap();
  return 0;
}
