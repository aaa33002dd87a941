// Whole-signal analysis stages on 10.4 s of real speech (two LibriVox readings), reported
// as seconds of computation per second of audio (the "time_per_audio_second" counter).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fvanalysis.h"
#include "pitchanalysis.h"
#include "wavm1616io.h"
#include "windowing.h"

namespace {

constexpr double kFs = 16000;

struct Speech {
  std::vector<double> x;
  uint32_t nframes = 0;
  std::vector<double> f0;
};

const Speech& speech() {
  // The function-local static is filled on the first call and shared afterwards, so decoding and
  // pitch tracking run once, before a benchmark enters its timed loop.
  static const Speech s = [] {
    Speech sp;
    for (const char* f : {ZUB_SOURCE_DIR "/examples/librivox_0870.wav",
                          ZUB_SOURCE_DIR "/tests/data/librivox_0930.wav"}) {
      std::vector<double> part;
      wavreadm1616(f, part);
      // The readings are joined end to end, so one frame grid runs across both.
      sp.x.insert(sp.x.end(), part.begin(), part.end());
    }
    sp.nframes = getnumanalysisframes(sp.x.size(), 80, 0);
    sp.f0.resize(sp.nframes);
    // Hop 80 is 5 ms at 16 kHz. This track is kept because getfvoicing needs f0 as input.
    getpitch(sp.x.data(), sp.x.size(), kFs, 80, 0, sp.nframes, 60, 500, sp.f0.data());
    return sp;
  }();
  return s;
}

void reportrealtime(benchmark::State& state, size_t samples) {
  // kIsRate divides the audio seconds by the measured time and kInvert flips the quotient: 100
  // iterations over 10.4 s in 5.2 s give 1040 / 5.2 = 200, shown as 0.005.
  state.counters["time_per_audio_second"] =
      benchmark::Counter(samples / kFs * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_getpitch(benchmark::State& state) {
  const Speech& s = speech();
  std::vector<double> f0(s.nframes);
  for (auto _ : state) {
    getpitch(s.x.data(), s.x.size(), kFs, 80, 0, s.nframes, 60, 500, f0.data());
    benchmark::DoNotOptimize(f0.data());
  }
  reportrealtime(state, s.x.size());
}
BENCHMARK(BM_getpitch)->Unit(benchmark::kMillisecond);

void BM_getfvoicing(benchmark::State& state) {
  const Speech& s = speech();
  std::vector<double> fv(s.nframes);
  for (auto _ : state) {
    // Reading the stored f0 keeps the cost of pitch tracking out of this figure.
    getfvoicing(s.x.data(), s.x.size(), kFs, 80, 0, s.nframes, s.f0.data(), fv.data());
    benchmark::DoNotOptimize(fv.data());
  }
  reportrealtime(state, s.x.size());
}
BENCHMARK(BM_getfvoicing)->Unit(benchmark::kMillisecond);

}  // namespace
