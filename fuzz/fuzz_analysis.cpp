// Arbitrary bytes as a short signal and an f0 track (any float, NaN and infinities
// included) for the analysis stages the coder runs: no crash, no out-of-bounds access,
// no undefined conversion.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ccanalysis.h"
#include "fvanalysis.h"
#include "harmonicanalysis.h"
#include "pitchanalysis.h"
#include "windowing.h"

using namespace zub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint8_t method = (data[0] & 0x7f) % 5;
  const uint32_t nframes = 1 + data[1] % 12;
  std::vector<float> track(nframes, 0.0f);
  std::memcpy(track.data(), data + 2, std::min<size_t>(size - 2, 4 * nframes));
  const size_t used = 2 + 4 * nframes;
  // Signal: the remaining bytes as 16-bit samples, repeated to cover the frames.
  const uint32_t n = 80 * (nframes - 1) + 1 + data[1];
  std::vector<double> x(n, 0.0);
  if (size > used + 1) {
    for (uint32_t i = 0; i < n; ++i) {
      const size_t at = used + (2 * i) % (size - used - 1);
      x[i] = static_cast<int16_t>(data[at] | data[at + 1] << 8) / 32768.0;
    }
  }
  std::vector<double> f0(track.begin(), track.end()), fv(nframes), cc(nframes * 25),
      tracked(nframes);
  getpitch(x.data(), n, 16000, 80, 0, nframes, 60, 500, tracked.data());
  getpitchnccf(x.data(), n, 16000, 80, 0, nframes, 60, 500, tracked.data());
  getfvoicing(x.data(), n, 16000, 80, 0, nframes, f0.data(), fv.data());
  // The quasi-harmonic refinement is by far the slowest stage; half of the inputs take it.
  if (data[0] & 0x80)
    refinepitch(x.data(), n, 16000, 80, 0, nframes, 60, 500, 2, f0.data(), fv.data());
  waveform2cc(x.data(), n, 16000, 80, 0, nframes, f0.data(), 24, cc.data(), 0.42, method);
  return 0;
}
