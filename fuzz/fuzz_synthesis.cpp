// Arbitrary bytes as parameter streams for the synthesis: any values, NaN and infinities
// included, must give finite samples or none, never a crash or an out-of-bounds access.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ccanalysis.h"
#include "pitchanalysis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t nframes = 1 + data[0] % 16, ccord = data[1] % 24;
  const uint32_t cols = ccord + 1;
  const size_t nvalues = nframes * (2 + cols);
  std::vector<float> v(nvalues, 0.0f);
  std::memcpy(v.data(), data + 2, std::min(size - 2, nvalues * 4));
  std::vector<double> f0(nframes), fv(nframes), cc(nframes * cols);
  for (uint32_t t = 0; t < nframes; ++t) {
    f0[t] = v[t];
    fv[t] = v[nframes + t];
    for (uint32_t k = 0; k < cols; ++k) cc[t * cols + k] = v[2 * nframes + t * cols + k];
  }
  logf02f0(nframes, f0.data());
  applycdrc16k042(cc.data(), ccord, nframes, 0.5);
  applycpostfilt16k042(cc.data(), ccord, nframes, 0.5, nullptr);
  const uint32_t n = getwaveformlength(80, nframes);
  std::vector<double> out(n);
  cc2waveform(out.data(), n, 16000, 80, nframes, f0.data(), data[0] & 0x80 ? fv.data() : nullptr,
              ccord, cc.data(), 0.42);
  return 0;
}
