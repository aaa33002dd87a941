// One frame of each harmonic estimator at f0 = 100 Hz with every harmonic below 8 kHz
// (K = 79), on a stationary sum of harmonics; the time per iteration is per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "harmonicanalysis.h"

using namespace zub;

namespace {

constexpr double kFs = 16000, kF0 = 100;
// The frame is centred in 0.25 s of signal, which leaves 2000 samples, or 12.5 periods of 160
// samples, on either side.
constexpr uint32_t kN = 4000, kPos = 2000;

const std::vector<double>& signal() {
  static const std::vector<double> x = [] {
    std::vector<double> s(kN, 0.0);
    // The strict comparison ends the sum at k = 79 (7900 Hz), because k = 80 would fall exactly on
    // fs/2. Amplitudes fall as 1/k, from 0.1 to 0.05 at the second harmonic.
    for (int k = 1; k * kF0 < kFs / 2; ++k)
      for (uint32_t i = 0; i < kN; ++i)
        s[i] += 0.1 / k * std::cos(2 * M_PI * k * kF0 * i / kFs + 0.3 * k);
    return s;
  }();
  return x;
}

void BM_getharmonics(benchmark::State& state) {
  const uint32_t K = hanoharms(kFs, kFs, kF0);
  // The workspace is sized for the same f0 as the frame and made before the loop, so its setup is
  // not timed.
  hamemptr mem = hameminitialize(kFs, kFs, kF0);
  std::vector<double> a(K), p(K);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        getharmonics(signal().data(), kN, kFs, kPos, kF0, K, a.data(), p.data(), mem.get()));
}
BENCHMARK(BM_getharmonics)->Unit(benchmark::kMicrosecond);

void BM_getqharmonics(benchmark::State& state) {
  const uint32_t K = hanoharms(kFs, kFs, kF0);
  hamemptr mem = qhameminitialize(kFs, kFs, kF0);
  // Unlike the harmonic model, this one also returns a frequency per harmonic, so f needs K
  // entries too.
  std::vector<double> a(K), p(K), f(K);
  for (auto _ : state)
    benchmark::DoNotOptimize(getqharmonics(signal().data(), kN, kFs, kPos, kF0, K, a.data(),
                                           p.data(), f.data(), mem.get()));
}
BENCHMARK(BM_getqharmonics)->Unit(benchmark::kMicrosecond);

void BM_getsqharmonics(benchmark::State& state) {
  const uint32_t K = hanoharms(kFs, kFs, kF0);
  // The simplified estimator gets a workspace from its own initialiser here.
  hamemptr mem = sqhameminitialize(kFs, kFs, kF0);
  std::vector<double> a(K), p(K), f(K);
  for (auto _ : state)
    benchmark::DoNotOptimize(getsqharmonics(signal().data(), kN, kFs, kPos, kF0, K, a.data(),
                                            p.data(), f.data(), mem.get()));
}
BENCHMARK(BM_getsqharmonics)->Unit(benchmark::kMicrosecond);

}  // namespace
