// FFT checked against a direct O(N^2) DFT with the exponentials evaluated afresh for
// every term (no recurrence), both layouts, every power of two up to 4096.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dft.h"

using namespace zub;

namespace {

using cplx = std::complex<double>;

std::vector<cplx> directdft(const std::vector<cplx>& x, int sign) {
  const size_t n = x.size();
  // exp(sign j 2 pi m / n) for every residue m, each from the library in long double;
  // k*t is reduced mod n so that no angle is formed from a large product.
  std::vector<long double> c(n), s(n);
  for (size_t m = 0; m < n; ++m) {
    const long double angle = sign * 2.0L * M_PIl * static_cast<long double>(m) / n;
    c[m] = cosl(angle);
    s[m] = sinl(angle);
  }
  std::vector<cplx> X(n);
  for (size_t k = 0; k < n; ++k) {
    long double re = 0, im = 0;
    for (size_t t = 0; t < n; ++t) {
      const size_t m = (k * t) % n;
      re += x[t].real() * c[m] - x[t].imag() * s[m];
      im += x[t].real() * s[m] + x[t].imag() * c[m];
    }
    X[k] = cplx(static_cast<double>(re), static_cast<double>(im));
  }
  return X;
}

std::vector<cplx> randomdata(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cplx> x(n);
  for (auto& v : x) v = cplx(u(rng), u(rng));
  return x;
}

double relerror(const std::vector<cplx>& got, const std::vector<cplx>& want) {
  double num = 0, den = 0;
  for (size_t k = 0; k < got.size(); ++k) {
    num += std::norm(got[k] - want[k]);
    den += std::norm(want[k]);
  }
  return std::sqrt(num / den);
}

TEST(Fft, BothLayoutsAndDirectionsMatchDirectDft) {
  for (int n = 1; n <= 4096; n *= 2) {
    const unsigned seed = 1000 + n;
    SCOPED_TRACE(testing::Message() << "N=" << n << " seed=" << seed);
    const auto x = randomdata(n, seed);
    for (int sign : {-1, 1}) {
      const auto want = directdft(x, sign);
      std::vector<double> inter(2 * n), re(n), im(n);
      for (int k = 0; k < n; ++k) {
        inter[2 * k] = re[k] = x[k].real();
        inter[2 * k + 1] = im[k] = x[k].imag();
      }
      if (sign == -1) {
        fftc(n, inter.data());
        fftr(n, re.data(), im.data());
      } else {
        ifftc(n, inter.data());
        ifftr(n, re.data(), im.data());
      }
      std::vector<cplx> gotc(n), gotr(n);
      for (int k = 0; k < n; ++k) {
        gotc[k] = cplx(inter[2 * k], inter[2 * k + 1]);
        gotr[k] = cplx(re[k], im[k]);
      }
      // The header documents about 1e-13 at N = 4096 (measured: 3.0e-14 there, 1e-14 at 2048).
      EXPECT_LT(relerror(gotc, want), 1e-13);
      // Same arithmetic in both layouts, so the numbers are identical.
      for (int k = 0; k < n; ++k) {
        EXPECT_EQ(gotc[k], gotr[k]) << "k=" << k;
      }
    }
  }
}

TEST(Fft, ForwardThenInverseGivesNTimesInput) {
  const int n = 512;
  const auto x = randomdata(n, 7);
  std::vector<double> d(2 * n);
  for (int k = 0; k < n; ++k) {
    d[2 * k] = x[k].real();
    d[2 * k + 1] = x[k].imag();
  }
  fftc(n, d.data());
  ifftc(n, d.data());
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(d[2 * k], n * x[k].real(), 1e-11);
    EXPECT_NEAR(d[2 * k + 1], n * x[k].imag(), 1e-11);
  }
}

TEST(Fft, SmallSizesByHand) {
  double one[2] = {3.5, -1.25};
  fftc(1, one);
  EXPECT_EQ(one[0], 3.5);
  EXPECT_EQ(one[1], -1.25);
  ifftc(1, one);
  EXPECT_EQ(one[0], 3.5);

  double two[4] = {1.0, 2.0, 3.0, 5.0};
  fftc(2, two);  // (x0 + x1, x0 - x1)
  EXPECT_EQ(two[0], 4.0);
  EXPECT_EQ(two[1], 7.0);
  EXPECT_EQ(two[2], -2.0);
  EXPECT_EQ(two[3], -3.0);
  ifftc(2, two);
  EXPECT_EQ(two[0], 2.0);
  EXPECT_EQ(two[1], 4.0);
  EXPECT_EQ(two[2], 6.0);
  EXPECT_EQ(two[3], 10.0);
}

TEST(Fft, ImpulseAndComplexExponential) {
  const int n = 64;
  for (signed char dir : {1, -1}) {
    std::vector<double> re(n, 0.0), im(n, 0.0);
    re[0] = 1.0;
    EXPECT_EQ(dofftr(n, re.data(), im.data(), dir), 0);
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(re[k], 1.0);
      EXPECT_EQ(im[k], 0.0);
    }
  }
  const int k0 = 5;
  for (signed char dir : {1, -1}) {
    std::vector<double> x(2 * n);
    for (int t = 0; t < n; ++t) {
      x[2 * t] = std::cos(2 * M_PI * k0 * t / n);
      x[2 * t + 1] = std::sin(2 * M_PI * k0 * t / n);
    }
    EXPECT_EQ(dofftc(n, x.data(), dir), 0);
    const int peak = dir == -1 ? n - k0 : k0;
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(x[2 * k], k == peak ? n : 0.0, 1e-11) << "k=" << k;
      EXPECT_NEAR(x[2 * k + 1], 0.0, 1e-11) << "k=" << k;
    }
  }
}

}  // namespace

namespace {

// Real-signal transforms against the direct DFT of the same samples with zero imaginary
// parts, every power of two from 2 to 4096: the bins 0..N/2, and the inverse of a
// Hermitian spectrum (bins above N/2 the conjugates of those below).
TEST(RealFft, MatchesDirectDftOfRealSignals) {
  for (int n = 2; n <= 4096; n *= 2) {
    const unsigned seed = 2000 + n;
    SCOPED_TRACE(testing::Message() << "N=" << n << " seed=" << seed);
    auto x = randomdata(n, seed);
    for (auto& v : x) v = cplx(v.real(), 0.0);
    const auto want = directdft(x, -1);
    std::vector<double> buf(n + 2);
    for (int k = 0; k < n; ++k) buf[k] = x[k].real();
    realfft(n, buf.data());
    std::vector<cplx> got(n / 2 + 1), ref(want.begin(), want.begin() + n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k) got[k] = cplx(buf[2 * k], buf[2 * k + 1]);
    EXPECT_LT(relerror(got, ref), 1e-13);  // measured 1.7e-14 at N = 4096
    EXPECT_EQ(buf[1], 0.0);
    EXPECT_EQ(buf[n + 1], 0.0);

    // Inverse: a random Hermitian spectrum (real at 0 and N/2).
    auto hermitian = randomdata(n, seed + 1);
    hermitian[0] = cplx(hermitian[0].real(), 0.0);
    hermitian[n / 2] = cplx(hermitian[n / 2].real(), 0.0);
    for (int k = 1; k < n / 2; ++k) hermitian[n - k] = std::conj(hermitian[k]);
    const auto signal = directdft(hermitian, 1);
    for (int k = 0; k <= n / 2; ++k) {
      buf[2 * k] = hermitian[k].real();
      buf[2 * k + 1] = hermitian[k].imag();
    }
    buf[1] = 99.0;  // ignored
    buf[n + 1] = -99.0;
    irealfft(n, buf.data());
    std::vector<cplx> back(n);
    for (int k = 0; k < n; ++k) back[k] = cplx(buf[k], 0.0);
    EXPECT_LT(relerror(back, signal), 1e-13);
  }
}

TEST(RealFft, ForwardThenInverseGivesNTimesInput) {
  const int n = 1024;
  const auto x = randomdata(n, 11);
  std::vector<double> buf(n + 2);
  for (int k = 0; k < n; ++k) buf[k] = x[k].real();
  realfft(n, buf.data());
  irealfft(n, buf.data());
  for (int k = 0; k < n; ++k) EXPECT_NEAR(buf[k], n * x[k].real(), 1e-10);
}

}  // namespace
