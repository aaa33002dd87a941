// Kernels that sit inside per-frame loops: the FFT at the sizes of the band filter and
// the voicing analysis, and the Toeplitz inverse at the size the harmonic analysis meets
// at f0 = 100 Hz (2K + 1 = 159 unknowns for K = 79 harmonics below 8 kHz).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dft.h"
#include "matvect.h"

using namespace zub;

namespace {

void BM_fftc(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> x(2 * n);
  for (int k = 0; k < n; ++k) x[2 * k] = std::sin(0.1 * k);
  for (auto _ : state) {
    fftc(n, x.data());
    ifftc(n, x.data());
    for (double& v : x) v /= n;  // keep the data bounded across iterations
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_fftc)->Arg(1024)->Arg(4096);

void BM_toeplitzsiminv(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  std::vector<double> t(n * n), inv(n * n);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      const double lag = std::abs(static_cast<double>(i) - j);
      t[i * n + j] = (i == j ? 1.5 : 0.0) + std::pow(0.7, lag) * std::cos(0.4 * lag);
    }
  for (auto _ : state) {
    benchmark::DoNotOptimize(toeplitzsiminv(n, t.data(), inv.data()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_toeplitzsiminv)->Arg(159);

}  // namespace
