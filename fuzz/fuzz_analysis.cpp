// Arbitrary bytes as a short signal and an f0 track (any float, NaN and infinities
// included) for the analysis stages the coder runs: no crash, no out-of-bounds access,
// no undefined conversion. Each input drives one stage (its first byte chooses), at 8 kHz
// with a pitch range of 100-400 Hz. The harmonic stages (refinement, cepstra) use
// workspaces made once and reused across inputs, frame by frame, as the whole-track
// calls use theirs; one input in 16 (first byte 0xf0 and above) takes the whole-track
// call instead. The track's positive values are folded into 100-500 Hz, except for one
// input in 16 (second byte 0xf0 and above) of the per-frame calls, whose guards then meet
// any value against a workspace sized for 60 Hz. A whole-track call on raw values would
// size its workspace for them (200 harmonics over 1200 samples at 20 Hz), hundreds of
// times slower: the unit tests check that sizing. The whole-track inputs of the pitch
// stage (first byte 0xf3 or 0xfc) go through the analysis as the samples come instead, in
// blocks of the sizes the second byte gives, with a look-ahead of 1 to 8 frames: every
// frame is given once, the zero filling, voicing median and cepstra with it.
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ccanalysis.h"
#include "fvanalysis.h"
#include "harmonicanalysis.h"
#include "pitchanalysis.h"
#include "spectralanalysis.h"
#include "vocoder.h"
#include "windowing.h"

using namespace zub;

namespace {

constexpr double kFs = 8000, kF0min = 100, kF0max = 400, kAlpha = 0.32, kSizing = 60;
constexpr uint32_t kShift = 40, kOrder = 12;

// The workspaces of the per-frame calls, as waveform2cc and refinepitch size theirs.
struct workspaces {
  uint32_t N = 0;
  ccmemptr cc[5];
  hamemptr refine;
  workspaces() {
    const uint32_t lna = naframesize(kFs);
    const uint32_t l3 = getwinlengthnperiodsodd(3.0, kSizing, kFs);
    N = std::max(512u, getwinlengthceilpot2(std::max(l3, lna)));
    for (uint8_t m = 0; m < 5; ++m) cc[m] = ccmeminitialize(kFs, kSizing, lna, N, m, kOrder);
    refine = qhameminitialize(kFs, kFs, kF0min);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  static workspaces ws;
  const uint32_t stage = data[0] % 9;
  const bool whole = data[0] >= 0xf0;
  const bool raw = !whole && data[1] >= 0xf0;
  // The harmonic stages cost milliseconds a frame under the sanitizers (the quasi-harmonic
  // solve most): up to four frames reach their loops' every path (first, middle, last).
  const bool harmonic = stage >= 3 && stage <= 6;
  const uint32_t nframes = 1 + data[1] % (harmonic ? 4 : 12);
  std::vector<float> track(nframes, 0.0f);
  std::memcpy(track.data(), data + 2, std::min<size_t>(size - 2, 4 * nframes));
  const size_t used = 2 + 4 * nframes;
  // Signal: the remaining bytes as 16-bit samples, repeated to cover the frames.
  const uint32_t n = kShift * (nframes - 1) + 1 + data[1] / 2;
  std::vector<double> x(n, 0.0);
  if (size > used + 1) {
    for (uint32_t i = 0; i < n; ++i) {
      const size_t at = used + (2 * i) % (size - used - 1);
      x[i] = static_cast<int16_t>(data[at] | data[at + 1] << 8) / 32768.0;
    }
  }
  if (!raw)
    for (float& v : track)
      if (std::isfinite(v) && v > 0.0f) v = 100.0f + std::fmod(v, 400.0f);
  std::vector<double> f0(track.begin(), track.end()), fv(nframes, 4000.0),
      cc(nframes * (kOrder + 1)), tracked(nframes), scratch(2 * static_cast<size_t>(ws.N));
  switch (stage) {
    case 0:
      if (whole) {
        analysisoptions o = analysisdefaults(kFs);
        o.f0min = kF0min;
        o.f0max = kF0max;
        o.ccord = kOrder;
        o.lframe = kShift;
        o.zfill = 2 + data[1] % 40;
        o.f0meth = (data[1] & 0x40) != 0 ? 1 : 0;  // the cross-correlation tracker
        analysisstream stream;
        // The live form where the second byte's top bit is set.
        if (stream.open(kFs, o, 1 + data[1] % 8, {}, randinit(1), (data[1] & 0x80) != 0) !=
            zubstatus::ok)
          abort();
        analysisframes out;
        const size_t block = 1 + data[1] % 97;
        for (size_t i = 0; i < n; i += block)
          if (stream.push(x.data() + i, std::min<size_t>(block, n - i), out) != zubstatus::ok)
            abort();
        if (stream.finish(out) != zubstatus::ok || out.f0.size() != framecount(n, kShift) ||
            out.fv.size() != out.f0.size() || out.cc.size() != out.f0.size() * (kOrder + 1))
          abort();
        break;
      }
      getpitch(x.data(), n, kFs, kShift, 0, nframes, kF0min, kF0max, tracked.data());
      break;
    case 1:
      getpitchnccf(x.data(), n, kFs, kShift, 0, nframes, kF0min, kF0max, tracked.data());
      break;
    case 2:
      getfvoicing(x.data(), n, kFs, kShift, 0, nframes, f0.data(), fv.data());
      break;
    case 3:
      if (whole) {
        refinepitch(x.data(), n, kFs, kShift, 0, nframes, kF0min, kF0max, 2, f0.data(),
                    fv.data());
      } else if (ws.refine) {
        for (uint32_t i = 0; i < nframes; ++i)
          qharefinepitch(x.data(), n, kFs, i * kShift, f0[i], fv[i], ws.refine.get());
      }
      break;
    default: {
      const auto method = static_cast<uint8_t>(stage - 4);
      if (whole) {
        waveform2cc(x.data(), n, kFs, kShift, 0, nframes, f0.data(), kOrder, cc.data(), kAlpha,
                    method);
        break;
      }
      ccmem* mem = ws.cc[method].get();
      if (!mem) break;
      using framecall = int (*)(const double*, uint32_t, double, uint32_t, double, uint32_t,
                                double*, uint32_t, double*, double, ccmem*);
      const framecall calls[5] = {getharmmcep, getharmrdc, getqharmrdc, getwwcmcep, getseemcep};
      for (uint32_t i = 0; i < nframes; ++i)
        calls[method](x.data(), n, kFs, i * kShift, f0[i], ws.N, scratch.data(), kOrder,
                      cc.data() + i * (kOrder + 1), kAlpha, mem);
    }
  }
  return 0;
}
