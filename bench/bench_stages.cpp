// Cost of every stage of analysis and synthesis on the LibriVox recording the whole-program
// figures use (tests/data/librivox_0880.wav, 2.99 s, male reader, median f0 81 Hz), each
// stage over the whole recording as the programs run it. The "time_per_audio_second"
// counter is seconds of computation per second of audio; bench/instructions.sh gives the
// whole programs in instructions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ccanalysis.h"
#include "fvanalysis.h"
#include "harmonicanalysis.h"
#include "pitchanalysis.h"
#include "spectralanalysis.h"
#include "wavm1616io.h"
#include "windowing.h"

using namespace zub;

namespace {

constexpr double kFs = 16000;
constexpr uint32_t kShift = 80;
// Order 39 means 40 coefficients a frame, counting the zeroth, hence the kOrder + 1 in the buffer
// sizes below.
constexpr uint32_t kOrder = 39;
constexpr double kAlpha = 0.42;

// The recording and what the analysis program derives from it, computed once.
struct Speech {
  std::vector<double> x;
  uint32_t nframes = 0;
  std::vector<double> f0, fv, cc;
  std::vector<uint32_t> voiced;  // indices of the voiced frames
  // Starts at 60 Hz and can only go down, so it is never above the f0 of a voiced frame.
  // Workspaces sized from it fit the frame with the most harmonics.
  double f0low = 60.0;
};

const Speech& speech() {
  static const Speech s = [] {
    Speech sp;
    wavreadm1616(ZUB_SOURCE_DIR "/tests/data/librivox_0880.wav", sp.x);
    sp.nframes = getnumanalysisframes(sp.x.size(), kShift, 0);
    sp.f0.resize(sp.nframes);
    sp.fv.resize(sp.nframes);
    // The order matters: voicing and cepstra both read the f0 track, so pitch comes first.
    getpitch(sp.x.data(), sp.x.size(), kFs, kShift, 0, sp.nframes, 60, 500, sp.f0.data());
    getfvoicing(sp.x.data(), sp.x.size(), kFs, kShift, 0, sp.nframes, sp.f0.data(), sp.fv.data());
    for (uint32_t i = 0; i < sp.nframes; ++i) {
      // A frame counts as voiced when its f0 is above zero. The harmonic benchmarks visit just
      // these indices.
      if (sp.f0[i] > 0) {
        sp.voiced.push_back(i);
        // A voiced frame at 55 Hz would lower the bound to 55, while one at 81 Hz leaves it at 60.
        sp.f0low = std::min(sp.f0low, sp.f0[i]);
      }
    }
    sp.cc.resize(getccsize(sp.nframes, kOrder));
    // These cepstra are the input of BM_synthesis. The final 1 selects the method that
    // BM_cepstralanalysis times as ccmeth 1.
    waveform2cc(sp.x.data(), sp.x.size(), kFs, kShift, 0, sp.nframes, sp.f0.data(), kOrder,
                sp.cc.data(), kAlpha, 1);
    return sp;
  }();
  return s;
}

void reportrealtime(benchmark::State& state) {
  // Audio seconds processed, divided by measured time and then inverted: 100 passes over 2.99 s in
  // 1.495 s give 299 / 1.495 = 200, reported as 0.005. Every stage divides by the whole recording,
  // even those that visit voiced frames alone, so the figures can be compared and added.
  state.counters["time_per_audio_second"] =
      benchmark::Counter(speech().x.size() / kFs * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// --- Pitch and voicing ---------------------------------------------------------------------

void BM_bandfilter(benchmark::State& state) {
  const Speech& s = speech();
  // Handing the result to DoNotOptimize keeps the compiler from dropping a call whose output
  // nobody reads.
  for (auto _ : state) benchmark::DoNotOptimize(applyfftfilter(s.x.data(), s.x.size(), kFs));
  reportrealtime(state);
}
BENCHMARK(BM_bandfilter)->Unit(benchmark::kMillisecond);

void BM_pitchtracking(benchmark::State& state) {  // band filter included
  const Speech& s = speech();
  std::vector<double> f0(s.nframes);
  for (auto _ : state) {
    getpitch(s.x.data(), s.x.size(), kFs, kShift, 0, s.nframes, 60, 500, f0.data());
    benchmark::DoNotOptimize(f0.data());
  }
  reportrealtime(state);
}
BENCHMARK(BM_pitchtracking)->Unit(benchmark::kMillisecond);

void BM_voicing(benchmark::State& state) {
  const Speech& s = speech();
  std::vector<double> fv(s.nframes);
  for (auto _ : state) {
    // The f0 comes from the shared track, so this figure holds voicing alone and can be added to
    // that of BM_pitchtracking.
    getfvoicing(s.x.data(), s.x.size(), kFs, kShift, 0, s.nframes, s.f0.data(), fv.data());
    benchmark::DoNotOptimize(fv.data());
  }
  reportrealtime(state);
}
BENCHMARK(BM_voicing)->Unit(benchmark::kMillisecond);

// f0 refinement with the voicing limits, Arg iterations (the analysis option f0acc).
void BM_f0refinement(benchmark::State& state) {
  const Speech& s = speech();
  std::vector<double> f0;
  for (auto _ : state) {
    // refinepitch works in place, so each pass restarts from the tracked values. Without the copy,
    // later passes would refine an already refined track.
    f0 = s.f0;
    refinepitch(s.x.data(), s.x.size(), kFs, kShift, 0, s.nframes, 60, 500,
                static_cast<uint32_t>(state.range(0)), f0.data(), s.fv.data());
    benchmark::DoNotOptimize(f0.data());
  }
  reportrealtime(state);
}
// Running 1 and 5 iterations shows how the cost grows with the iteration count.
BENCHMARK(BM_f0refinement)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// --- Harmonic estimation, every voiced frame, all harmonics below fs/2 ---------------------

enum class Model { kHarmonic, kQuasi, kSimplified };

void BM_harmonicestimation(benchmark::State& state) {
  const Speech& s = speech();
  // The argument is cast straight to the enum, so the order of the enumerators must match the Arg
  // values registered below.
  const auto model = static_cast<Model>(state.range(0));
  // The two quasi-harmonic models share one kind of workspace. It is made once for the lowest f0
  // and reused for every frame, as setup per frame would otherwise be timed.
  hamemptr mem = model == Model::kHarmonic ? hameminitialize(kFs, kFs, s.f0low)
                                           : qhameminitialize(kFs, kFs, s.f0low);
  // The lowest f0 gives the most harmonics: 133 lie below 8 kHz at 60 Hz, but 98 at 81 Hz. Buffers
  // of kmax entries therefore hold any frame's K.
  const uint32_t kmax = hanoharms(kFs, kFs, s.f0low);
  std::vector<double> amps(kmax), freqs(kmax);
  for (auto _ : state) {
    for (uint32_t i : s.voiced) {
      // Frame i sits at sample i * 80, and K follows the f0 of that frame, so the work per frame
      // varies with pitch.
      const uint32_t pos = i * kShift, K = hanoharms(kFs, kFs, s.f0[i]);
      switch (model) {
        case Model::kHarmonic:
          // The null pointer stands where the phases would go; the amplitudes are enough here.
          getharmonics(s.x.data(), s.x.size(), kFs, pos, s.f0[i], K, amps.data(), nullptr,
                       mem.get());
          break;
        case Model::kQuasi:
          getqharmonics(s.x.data(), s.x.size(), kFs, pos, s.f0[i], K, amps.data(), nullptr,
                        freqs.data(), mem.get());
          break;
        case Model::kSimplified:
          getsqharmonics(s.x.data(), s.x.size(), kFs, pos, s.f0[i], K, amps.data(), nullptr,
                         freqs.data(), mem.get());
          break;
      }
      benchmark::DoNotOptimize(amps.data());
    }
  }
  reportrealtime(state);
}
BENCHMARK(BM_harmonicestimation)
    ->ArgName("model")  // 0 harmonic, 1 quasi-harmonic, 2 simplified quasi-harmonic
    ->Arg(0)->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond);

// The regularised cepstral fit to the harmonic amplitudes of every voiced frame.
void BM_harmonicfit(benchmark::State& state) {
  const Speech& s = speech();
  hamemptr mem = hameminitialize(kFs, kFs, s.f0low);
  std::vector<std::vector<double>> logamps;
  for (uint32_t i : s.voiced) {
    const uint32_t K = hanoharms(kFs, kFs, s.f0[i]);
    std::vector<double> a(K);
    // A nonzero return means there is no usable estimate, so the frame adds no entry and logamps
    // may be shorter than the voiced list.
    if (getharmonics(s.x.data(), s.x.size(), kFs, i * kShift, s.f0[i], K, a.data(), nullptr,
                     mem.get()) != 0)
      continue;
    // Half the amplitude of a cosine belongs to each of its two complex exponentials. The division
    // by sqrt(f0) then scales it by pitch: v = 0.2 at 100 Hz gives 0.1 / 10 = 0.01, whose log is
    // about -4.61.
    for (double& v : a) v = std::log(v * 0.5 / std::sqrt(s.f0[i]));
    logamps.push_back(std::move(a));
  }
  // The amplitudes above and these buffers are prepared outside the loop, so only the fit is
  // timed.
  std::vector<double> frame(kOrder + 1), work(harmfitworksize(kOrder));
  for (auto _ : state) {
    size_t j = 0;
    for (uint32_t i : s.voiced) {
      if (j == logamps.size()) break;
      harmfit2cc(logamps[j].data(), static_cast<uint32_t>(logamps[j].size()), s.f0[i], nullptr,
                 kFs, kAlpha, kOrder, frame.data(), work.data());
      ++j;
      benchmark::DoNotOptimize(frame.data());
    }
  }
  reportrealtime(state);
}
BENCHMARK(BM_harmonicfit)->Unit(benchmark::kMillisecond);

// --- Noise spectra and the spectral conversion, every frame ---------------------------------

enum class Spectrum { kNoise, kComplementary, kSeevoc };

void BM_logspectrum(benchmark::State& state) {
  const Speech& s = speech();
  const auto kind = static_cast<Spectrum>(state.range(0));
  // At 16 kHz, 1024 points put the bins 15.625 Hz apart.
  const uint32_t N = 1024;
  // One workspace serves all three kinds, so they differ only in the call made per frame.
  namemptr mem = nameminitializefft(naframesize(kFs), N);
  std::vector<double> out(2 * N);
  for (auto _ : state) {
    // Unvoiced frames are included, so the two kinds that take f0 also receive values that are not
    // positive.
    for (uint32_t i = 0; i < s.nframes; ++i) {
      const uint32_t pos = i * kShift;
      switch (kind) {
        case Spectrum::kNoise:
          getnoiselogspectrum(s.x.data(), s.x.size(), kFs, pos, N, out.data(), mem.get());
          break;
        case Spectrum::kComplementary:
          getsignallogspectrum(s.x.data(), s.x.size(), kFs, pos, s.f0[i], N, out.data(), mem.get());
          break;
        case Spectrum::kSeevoc:
          getseevoclogspectrum(s.x.data(), s.x.size(), kFs, pos, s.f0[i], N, out.data(), mem.get());
          break;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  reportrealtime(state);
}
BENCHMARK(BM_logspectrum)
    ->ArgName("kind")  // 0 noise (25 ms), 1 complementary windows, 2 SEEVOC
    ->Arg(0)->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond);

// Log spectrum -> warped cepstrum, every frame: Arg 1 by the warping matrix (as the
// analysis runs it), 0 by the recursion.
void BM_cepstralconversion(benchmark::State& state) {
  const Speech& s = speech();
  // The bins from 0 to fs/2 inclusive number 513, which is also the row length of the warping
  // matrix.
  const uint32_t N = 1024, cols = N / 2 + 1;
  const bool matrix = state.range(0) == 1;
  namemptr mem = nameminitializefft(naframesize(kFs), N);
  std::vector<double> spectrum(2 * N), scratch(2 * N), frame(kOrder + 1), work(2 * (kOrder + 1));
  std::vector<double> warp((kOrder + 1) * cols);
  // The 40 by 513 matrix depends on size, order and alpha but not on the signal, so it is built
  // once. The matrix figure thus covers applying it and leaves out building it.
  ccwarpmatrix(N / 2, kOrder, kAlpha, warp.data(), work.data());
  // A single spectrum from the middle of the recording stands in for every frame, which keeps
  // spectral estimation out of the timing.
  getnoiselogspectrum(s.x.data(), s.x.size(), kFs, s.x.size() / 2, N, spectrum.data(), mem.get());
  for (auto _ : state) {
    for (uint32_t i = 0; i < s.nframes; ++i) {
      // The conversion is given a scratch copy, so the source spectrum stays intact for the next
      // frame. Both variants pay for this copy, and their difference remains that of the
      // conversions.
      std::copy(spectrum.begin(), spectrum.begin() + N, scratch.begin());
      if (matrix)
        logspec2ccmatrix(scratch.data(), N, N / 2, frame.data(), kOrder, warp.data(), cols);
      else
        logspec2cc(scratch.data(), N, N / 2, frame.data(), kOrder, kAlpha, work.data());
      benchmark::DoNotOptimize(frame.data());
    }
  }
  reportrealtime(state);
}
BENCHMARK(BM_cepstralconversion)
    ->ArgName("matrix")
    ->Arg(1)->Arg(0)
    ->Unit(benchmark::kMillisecond);

// The whole cepstral analysis per method (Arg ccmeth), every frame.
void BM_cepstralanalysis(benchmark::State& state) {
  const Speech& s = speech();
  std::vector<double> cc(getccsize(s.nframes, kOrder));
  for (auto _ : state) {
    // Workspace setup inside waveform2cc is part of this figure, unlike in the per-frame
    // benchmarks above.
    waveform2cc(s.x.data(), s.x.size(), kFs, kShift, 0, s.nframes, s.f0.data(), kOrder, cc.data(),
                kAlpha, static_cast<uint8_t>(state.range(0)));
    benchmark::DoNotOptimize(cc.data());
  }
  reportrealtime(state);
}
BENCHMARK(BM_cepstralanalysis)
    ->ArgName("ccmeth")
    ->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)
    ->Unit(benchmark::kMillisecond);

// --- Synthesis ------------------------------------------------------------------------------

void BM_synthesis(benchmark::State& state) {
  const Speech& s = speech();
  std::vector<double> out(getwaveformlength(kShift, s.nframes));
  for (auto _ : state) {
    // Shift, order and alpha must be those the cepstra were computed with, since the stored
    // coefficients are laid out and warped accordingly.
    cc2waveform(out.data(), static_cast<uint32_t>(out.size()), kFs, kShift, s.nframes,
                s.f0.data(), s.fv.data(), kOrder, s.cc.data(), kAlpha);
    benchmark::DoNotOptimize(out.data());
  }
  reportrealtime(state);
}
BENCHMARK(BM_synthesis)->Unit(benchmark::kMillisecond);

}  // namespace
