// The two whole jobs as the programs and the Python package run them, on one recording
// (tests/data/librivox_0880.wav, 2.99 s): analysewaveform with the voicing stream, and
// synthesisewaveform of its result. bench/python_bench.py times the same calls from
// Python against these to state the package's overhead.
#include <benchmark/benchmark.h>

#include <vector>

#include "ccanalysis.h"
#include "pitchanalysis.h"
#include "vocoder.h"
#include "wavm1616io.h"
#include "windowing.h"

using namespace zub;

namespace {

constexpr double kFs = 16000;

struct Job {
  std::vector<double> x, f0, fv, cc;
  uint32_t nframes = 0;
};

const Job& job() {
  static const Job j = [] {
    Job s;
    wavreadm1616(ZUB_SOURCE_DIR "/tests/data/librivox_0880.wav", s.x);
    s.nframes =
        static_cast<uint32_t>(getnumanalysisframes(static_cast<uint32_t>(s.x.size()), 80, 0));
    s.f0.resize(s.nframes);
    s.fv.resize(s.nframes);
    s.cc.resize(s.nframes * 40);
    std::vector<double> x = s.x;
    randstate rng = randinit(1);
    analysewaveform(x.data(), static_cast<uint32_t>(x.size()), kFs, analysisdefaults(16000), s.nframes,
                    s.f0.data(), false, s.fv.data(), s.cc.data(), rng, nullptr);
    return s;
  }();
  return j;
}

void BM_analysewaveform(benchmark::State& state) {
  const Job& j = job();
  std::vector<double> x, f0(j.nframes), fv(j.nframes), cc(j.nframes * 40);
  for (auto _ : state) {
    x = j.x;  // the fill may change it, as the package's copy
    randstate rng = randinit(1);
    analysewaveform(x.data(), static_cast<uint32_t>(x.size()), kFs, analysisdefaults(16000), j.nframes,
                    f0.data(), false, fv.data(), cc.data(), rng, nullptr);
    benchmark::DoNotOptimize(cc.data());
  }
}
BENCHMARK(BM_analysewaveform)->Unit(benchmark::kMillisecond);

void BM_synthesisewaveform(benchmark::State& state) {
  const Job& j = job();
  const uint32_t nout = getwaveformlength(80, j.nframes);
  std::vector<double> lf0, cc, out(nout);
  for (auto _ : state) {
    lf0 = j.f0;
    f02logf0(j.nframes, lf0.data());
    cc = j.cc;
    synthesisewaveform(lf0.data(), cc.data(), j.fv.data(), j.nframes, 39, kFs, 80, 0.42,
                       synthesisoptions{1, 1, 0, 0, 0, true, 0.42}, out.data(), nout);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_synthesisewaveform)->Unit(benchmark::kMillisecond);

}  // namespace
