#include "spectralanalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Taps of the filter built independently: the response sampled in dB, a direct inverse
// DFT of the real even spectrum, the Hamming half-window taper. Index l - N/4 holds tap l.
std::vector<double> referencetaps(int N, double fs, const std::vector<double>& f,
                                  const std::vector<double>& g) {
  std::vector<double> H(N / 2 + 1);
  for (int k = 0; k <= N / 2; ++k) {
    const double fk = k * fs / N;
    size_t s = 1;
    while (fk > f[s]) ++s;
    const double db = g[s - 1] + (g[s] - g[s - 1]) * (fk - f[s - 1]) / (f[s] - f[s - 1]);
    H[k] = std::pow(10.0, db / 20);
  }
  std::vector<double> taps(N / 2 + 1);
  for (int l = -N / 4; l <= N / 4; ++l) {
    double sum = H[0] + H[N / 2] * std::cos(M_PI * l);
    for (int k = 1; k < N / 2; ++k) sum += 2 * H[k] * std::cos(2 * M_PI * k * l / N);
    const double taper = 0.54 + 0.46 * std::cos(M_PI * l / (N / 4));
    taps[l + N / 4] = sum / N * taper;
  }
  return taps;
}

TEST(FftFilter, EqualsDirectCentredConvolutionWithTaperedTaps) {
  const std::vector<double> f{0, 1000, 2000, 4000}, g{-20, 0, 0, -40};
  const double fs = 8000;
  for (int N : {16, 64, 256}) {
    const auto taps = referencetaps(N, fs, f, g);
    for (uint32_t n : {1u, 5u, static_cast<uint32_t>(N / 2 - 1), static_cast<uint32_t>(N / 2),
                       static_cast<uint32_t>(3 * N + 7)}) {
      SCOPED_TRACE(testing::Message() << "N=" << N << " n=" << n);
      std::mt19937 rng(N * 1000 + n);
      std::normal_distribution<double> noise;
      std::vector<double> x(n), y(n);
      for (double& v : x) v = noise(rng);
      ASSERT_EQ(fftfilter(x.data(), y.data(), n, fs, N, f.data(), g.data()), 0);
      for (uint32_t i = 0; i < n; ++i) {
        double want = 0;
        for (int l = -N / 4; l <= N / 4; ++l) {
          const long j = static_cast<long>(i) - l;
          if (j >= 0 && j < static_cast<long>(n)) want += taps[l + N / 4] * x[j];
        }
        EXPECT_NEAR(y[i], want, 1e-12) << i;
      }
    }
  }
}

TEST(FftFilter, ImpulseGivesCentredTapsCutAtTheEdges) {
  const std::vector<double> f{0, 1000, 2000, 4000}, g{-20, 0, 0, -40};
  const int N = 64;
  const auto taps = referencetaps(N, 8000, f, g);
  const uint32_t n = 200;
  for (uint32_t at : {100u, 3u, 197u}) {
    std::vector<double> x(n, 0.0), y(n);
    x[at] = 1.0;
    fftfilter(x.data(), y.data(), n, 8000, N, f.data(), g.data());
    for (uint32_t i = 0; i < n; ++i) {
      const long l = static_cast<long>(i) - at;
      const double want = std::labs(l) <= N / 4 ? taps[l + N / 4] : 0.0;
      EXPECT_NEAR(y[i], want, 1e-14) << "impulse at " << at << ", sample " << i;
    }
  }
}

}  // namespace
