#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "harmonicanalysis.h"
#include "pitchanalysis.h"
#include "wavm1616io.h"
#include "windowing.h"

using namespace zub;

namespace {

using cplx = std::complex<double>;
constexpr double kFs = 16000;

// A stationary sum of harmonics written out directly with the library's cos: harmonic k
// at freqs[k-1] Hz, amplitude amps[k-1], cosine phase phases[k-1] at sample `at`.
std::vector<double> harmonicsum(uint32_t n, uint32_t at, const std::vector<double>& freqs,
                                const std::vector<double>& amps,
                                const std::vector<double>& phases) {
  std::vector<double> x(n, 0.0);
  for (size_t k = 0; k < freqs.size(); ++k)
    for (uint32_t i = 0; i < n; ++i)
      x[i] +=
          amps[k] * std::cos(2 * M_PI * freqs[k] * (static_cast<double>(i) - at) / kFs + phases[k]);
  return x;
}

struct Harmonics {
  std::vector<double> freqs, amps, phases;
};

Harmonics randomharmonics(double f0, uint32_t K, unsigned seed, double detune = 0.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> amp(0.01, 0.2), ph(-M_PI, M_PI), dt(-detune, detune);
  Harmonics h;
  for (uint32_t k = 1; k <= K; ++k) {
    h.freqs.push_back(k * f0 + dt(rng));
    h.amps.push_back(amp(rng) / std::sqrt(k));
    h.phases.push_back(ph(rng));
  }
  return h;
}

double phasediff(double a, double b) {
  return std::remainder(a - b, 2 * M_PI);
}

TEST(HarmonicFrames, SizesAndHarmonicCounts) {
  EXPECT_EQ(hanoharms(16000, 16000, 100), 79u);
  EXPECT_EQ(hanoharms(16000, 16000, 150), 53u);
  EXPECT_EQ(hanoharms(16000, 16000, 60), 133u);
  EXPECT_EQ(hanoharms(16000, 4500, 100), 44u);
  EXPECT_EQ(hanoharms(16000, 4500, 4500), 0u);
  EXPECT_EQ(hanoharms(16000, 20000, 100), 79u);
  EXPECT_EQ(hanoharms(16000, 16000, 8000), 0u);
  EXPECT_EQ(hanoharms(16000, 16000, NAN), 0u);
  EXPECT_EQ(haframesize(16000, 100), 401u);
  EXPECT_EQ(qhaframesize(16000, 100), 481u);
  EXPECT_EQ(sqhaframesize(16000, 100), 401u);
  EXPECT_EQ(haframesize(16000, 64), 625u);
  EXPECT_EQ(haframesize(16000, 60), 667u);
  EXPECT_EQ(qhaframesize(16000, 60), 801u);
}

// The fast solvers keep their scratch inside the basis and inverse areas even for the
// smallest records (one harmonic, a frame of 7 samples): the normal area, which the
// harmonic path does not use for records of one harmonic, keeps a sentinel.
TEST(HarmonicFrames, FastSolversStayInsideTheirAreas) {
  const double f0 = 6000.0;  // one harmonic below 8 kHz, 2.5 periods = 7 samples
  hamemptr mem = hameminitialize(kFs, kFs, f0);
  ASSERT_TRUE(mem);
  ASSERT_EQ(mem->L, 7u);
  ASSERT_EQ(mem->m, 3u);
  std::vector<double> x(64);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::cos(2 * M_PI * f0 * i / kFs + 0.3);
  std::fill(mem->normal, mem->normal + 9, 123.0);
  double amp = 0.0, phase = 0.0;
  ASSERT_EQ(getharmonics(x.data(), 64, kFs, 32, f0, 1, &amp, &phase, mem.get()), 0);
  EXPECT_NEAR(amp, 1.0, 1e-9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(mem->normal[i], 123.0) << i;
  hamemptr q = qhameminitialize(kFs, kFs, f0);
  ASSERT_TRUE(q);
  double freq = 0.0;
  ASSERT_EQ(getsqharmonics(x.data(), 64, kFs, 32, f0, 1, &amp, &phase, &freq, q.get()), 0);
  EXPECT_NEAR(amp, 1.0, 1e-9);
  // The simplified model's refinement keeps its factors and vectors in the inverse area
  // (the sanitiser build catches a write past it): records of one to eight harmonics,
  // with long frames from a low fmax.
  for (double fmax : {16000.0, 1000.0}) {
    for (double f : {6000.0, 3000.0, 2000.0, 1500.0, 1200.0, 1000.0, 300.0, 130.0}) {
      const uint32_t K = hanoharms(kFs, std::min(fmax, 8.5 * f), f);
      if (K == 0) continue;  // f above fmax
      hamemptr small = qhameminitialize(kFs, std::min(fmax, 8.5 * f), f);
      ASSERT_TRUE(small) << f;
      std::vector<double> y(4096), amps(K), phases(K), freqs(K);
      for (size_t i = 0; i < y.size(); ++i) y[i] = std::cos(2 * M_PI * f * i / kFs + 0.3);
      ASSERT_EQ(getsqharmonics(y.data(), 4096, kFs, 2048, f, K, amps.data(), phases.data(),
                               freqs.data(), small.get()),
                0)
          << f << " K " << K;
      EXPECT_NEAR(amps[0], 1.0, 1e-6) << f << " K " << K;
    }
  }
}

TEST(HarmonicFrames, WorkspaceLayoutHasNoOverlap) {
  hamemptr q = qhameminitialize(16000, 16000, 60);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->L, 801u);
  EXPECT_EQ(q->m, 534u);
  // Every record the analyses meet: f0min from 20 Hz up, fmax from a few hundred Hz to fs.
  for (uint8_t quasi : {0, 1}) {
    for (double f0min : {20.0, 60.0, 100.0, 333.0, 1000.0, 3000.0, 5000.0, 7000.0}) {
      for (double fmax : {500.0, 1000.0, 4500.0, 8000.0, 16000.0}) {
        hamemptr mem = haqhameminitialize(16000, fmax, f0min, quasi);
        ASSERT_TRUE(mem) << f0min << " " << fmax;
        const uint32_t m = mem->m, L = mem->L;
        EXPECT_EQ(mem->window + L, mem->frame);
        EXPECT_EQ(mem->frame + L, mem->basis);
        EXPECT_EQ(mem->basis + 2 * size_t{m} * L, mem->normal);
        EXPECT_EQ(mem->normal + size_t{m} * m, mem->inverse);
        EXPECT_EQ(mem->inverse + std::max<size_t>(size_t{m} * m, 12 * size_t{m} + 4),
                  mem->block.get() + mem->blocksize);
        const auto inside = [&](const double* p, size_t len, const std::vector<double>& v) {
          return p >= v.data() && p + len <= v.data() + v.size();
        };
        if (m >= 4) {
          EXPECT_EQ(mem->rhs, mem->normal);
          EXPECT_EQ(mem->solution, mem->normal + size_t{m} * m / 2);
          EXPECT_LE(mem->rhs + 2 * m, mem->solution);
          EXPECT_LE(mem->solution + 2 * m, mem->inverse);
        } else {
          EXPECT_TRUE(inside(mem->rhs, 2 * m, mem->small));
          EXPECT_TRUE(inside(mem->solution, 2 * m, mem->small));
          EXPECT_LE(mem->rhs + 2 * m, mem->solution);
        }
        mem = hamemdestroy(std::move(mem));
        EXPECT_FALSE(mem);
      }
    }
  }
  // A single harmonic in a harmonic record: m = 3, separate storage.
  hamemptr one = hameminitialize(16000, 150, 100);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->m, 3u);
  EXPECT_FALSE(one->small.empty());
  // Absurd sizes are refused instead of allocated.
  EXPECT_FALSE(qhameminitialize(16000, 16000, 1.0));
  EXPECT_FALSE(qhameminitialize(16000, 16000, 0.0));
  EXPECT_FALSE(qhameminitialize(16000, 16000, NAN));
}

TEST(HarmonicFrames, BasisMatchesItsDefinition) {
  const uint32_t L = 401, h = L / 2, K = 12;
  const double f0 = 137.5;
  std::vector<double> w(L);
  winhamming(w.data(), L, 1);
  std::vector<double> basis(2 * (4 * K + 2) * L);
  const double s = qhamatrixcreate(basis.data(), L, K, f0, kFs, w.data());
  for (uint32_t r = 0; r <= 2 * K; ++r) {
    const int k = static_cast<int>(r) - static_cast<int>(K);
    for (uint32_t t = 0; t < L; ++t) {
      const double n = static_cast<double>(t) - h;
      const cplx want = w[t] * std::exp(cplx(0, -2 * M_PI * k * f0 * n / kFs));
      const cplx got(basis[2 * (r * L + t)], basis[2 * (r * L + t) + 1]);
      ASSERT_LT(std::abs(got - want), 1e-12) << "row " << r << " col " << t;
      const cplx slope(basis[2 * ((2 * K + 1 + r) * L + t)],
                       basis[2 * ((2 * K + 1 + r) * L + t) + 1]);
      ASSERT_LT(std::abs(slope - s * n / kFs * want), 1e-10) << "slope row " << r << " col " << t;
    }
    EXPECT_EQ(basis[2 * (r * L + h)], w[h]);
  }
  // A constant window: slope scale sqrt(3) fs/h.
  std::vector<double> ones(L, 1.0);
  EXPECT_NEAR(qhamatrixcreate(basis.data(), L, K, f0, kFs, ones.data()), std::sqrt(3.0) * kFs / h,
              1e-9);
  // The simplified model's rows at their own frequencies.
  std::vector<double> freqs(K);
  for (uint32_t k = 1; k <= K; ++k) freqs[k - 1] = k * f0 + 0.37 * k;
  sqhamatrixcreate(basis.data(), L, K, freqs.data(), kFs, w.data());
  for (uint32_t k = 1; k <= K; ++k) {
    for (uint32_t t = 0; t < L; t += 17) {
      const double n = static_cast<double>(t) - h;
      const cplx want = w[t] * std::exp(cplx(0, 2 * M_PI * freqs[k - 1] * n / kFs));
      const cplx lo(basis[2 * ((K - k) * L + t)], basis[2 * ((K - k) * L + t) + 1]);
      const cplx hi(basis[2 * ((K + k) * L + t)], basis[2 * ((K + k) * L + t) + 1]);
      EXPECT_LT(std::abs(lo - want), 1e-12);
      EXPECT_EQ(hi, std::conj(lo));
    }
  }
}

TEST(HarmonicEstimation, ExactHarmonicsRecoveredByAllThreeModels) {
  for (double f0 : {60.0, 77.7, 100.0, 150.0, 230.5, 400.0}) {
    const uint32_t K = hanoharms(kFs, kFs, f0);
    const unsigned seed = static_cast<unsigned>(f0 * 10);
    SCOPED_TRACE(testing::Message() << "f0 " << f0 << " K " << K << " seed " << seed);
    const Harmonics hs = randomharmonics(f0, K, seed);
    const uint32_t n = 4000, pos = 2000;
    const auto x = harmonicsum(n, pos, hs.freqs, hs.amps, hs.phases);
    hamemptr ha = hameminitialize(kFs, kFs, f0);
    hamemptr qha = qhameminitialize(kFs, kFs, f0);
    std::vector<double> a(K), p(K), f(K);
    ASSERT_EQ(getharmonics(x.data(), n, kFs, pos, f0, K, a.data(), p.data(), ha.get()), 0);
    for (uint32_t k = 0; k < K; ++k) {
      EXPECT_NEAR(a[k] / hs.amps[k], 1.0, 1e-6) << "HA harmonic " << k + 1;
      EXPECT_NEAR(phasediff(p[k], hs.phases[k]), 0.0, 1e-6) << "HA harmonic " << k + 1;
    }
    ASSERT_EQ(getqharmonics(x.data(), n, kFs, pos, f0, K, a.data(), p.data(), f.data(), qha.get()),
              0);
    for (uint32_t k = 0; k < K; ++k) {
      EXPECT_NEAR(a[k] / hs.amps[k], 1.0, 1e-6) << "QHA harmonic " << k + 1;
      EXPECT_NEAR(phasediff(p[k], hs.phases[k]), 0.0, 1e-6) << "QHA harmonic " << k + 1;
      EXPECT_NEAR(f[k], (k + 1) * f0, 1e-6) << "QHA harmonic " << k + 1;
    }
    std::fill(f.begin(), f.end(), 0.0);
    ASSERT_EQ(getsqharmonics(x.data(), n, kFs, pos, f0, K, a.data(), p.data(), f.data(), qha.get()),
              0);
    for (uint32_t k = 0; k < K; ++k) {
      EXPECT_NEAR(a[k] / hs.amps[k], 1.0, 1e-6) << "SQHA harmonic " << k + 1;
      EXPECT_NEAR(phasediff(p[k], hs.phases[k]), 0.0, 1e-6) << "SQHA harmonic " << k + 1;
      EXPECT_NEAR(f[k], (k + 1) * f0, 1e-6) << "SQHA harmonic " << k + 1;
    }
    // Without a frequencies array the workspace holds them between the two fits.
    std::vector<double> a2(K);
    ASSERT_EQ(getsqharmonics(x.data(), n, kFs, pos, f0, K, a2.data(), nullptr, nullptr, qha.get()),
              0);
    EXPECT_EQ(a2, a);
  }
}

TEST(HarmonicEstimation, DetunedHarmonicsAndTheirFrequencies) {
  // Each harmonic off by up to 4 Hz. Measured worst errors of the reported frequencies:
  // 0.34 Hz at f0 = 100 Hz (47 harmonics below 4.8 kHz) and 0.17 Hz at 200 Hz; the
  // slope model is linear in the mismatch, and 4 Hz over a 30 ms window is not small.
  for (double f0 : {100.0, 200.0}) {
    const uint32_t K = hanoharms(kFs, 4800, f0);
    const Harmonics hs = randomharmonics(f0, K, 77, 4.0);
    const uint32_t n = 4000, pos = 2000;
    const auto x = harmonicsum(n, pos, hs.freqs, hs.amps, hs.phases);
    hamemptr qha = qhameminitialize(kFs, 4800, f0);
    std::vector<double> a(K), f(K);
    ASSERT_EQ(getqharmonics(x.data(), n, kFs, pos, f0, K, a.data(), nullptr, f.data(), qha.get()),
              0);
    double worst = 0;
    for (uint32_t k = 0; k < K; ++k) worst = std::max(worst, std::fabs(f[k] - hs.freqs[k]));
    EXPECT_LT(worst, 0.5) << "f0 " << f0;
    // The simplified model, fitted at those frequencies, gets the amplitudes within 1 %.
    std::vector<double> as(K);
    ASSERT_EQ(getsqharmonics(x.data(), n, kFs, pos, f0, K, as.data(), nullptr, nullptr, qha.get()),
              0);
    for (uint32_t k = 0; k < K; ++k) EXPECT_NEAR(as[k] / hs.amps[k], 1.0, 0.01) << k;
  }
}

TEST(HarmonicEstimation, SilentFramesAndBadCallsFail) {
  std::vector<double> zeros(2000, 0.0), a(10, 7.0);
  hamemptr ha = hameminitialize(kFs, kFs, 100);
  hamemptr qha = qhameminitialize(kFs, kFs, 100);
  EXPECT_EQ(getharmonics(zeros.data(), 2000, kFs, 1000, 100, 10, a.data(), nullptr, ha.get()), -1);
  EXPECT_EQ(
      getqharmonics(zeros.data(), 2000, kFs, 1000, 100, 10, a.data(), nullptr, nullptr, qha.get()),
      -1);
  EXPECT_EQ(
      getsqharmonics(zeros.data(), 2000, kFs, 1000, 100, 10, a.data(), nullptr, nullptr, qha.get()),
      -1);
  EXPECT_EQ(qharefinepitch(zeros.data(), 2000, kFs, 1000, 123.0, 4500, qha.get()), 123.0);
  EXPECT_EQ(qharefinepitch(zeros.data(), 2000, kFs, 1000, 0.0, 4500, qha.get()), 0.0);
  EXPECT_EQ(a, std::vector<double>(10, 7.0));
  const auto x = harmonicsum(2000, 1000, {150}, {0.1}, {0.0});
  EXPECT_EQ(getharmonics(x.data(), 2000, kFs, 1000, 0.0, 10, a.data(), nullptr, ha.get()), -1);
  EXPECT_EQ(getharmonics(x.data(), 2000, kFs, 1000, 150, 0, a.data(), nullptr, ha.get()), -1);
  // Beyond the workspace: f0 below its f0min, too many harmonics, a centre outside the
  // signal, no workspace.
  EXPECT_EQ(getharmonics(x.data(), 2000, kFs, 1000, 90, 10, a.data(), nullptr, ha.get()), -1);
  EXPECT_EQ(getharmonics(x.data(), 2000, kFs, 1000, 100, 80, a.data(), nullptr, ha.get()), -1);
  EXPECT_EQ(getharmonics(x.data(), 2000, kFs, 2000, 150, 10, a.data(), nullptr, ha.get()), -1);
  EXPECT_EQ(getharmonics(x.data(), 2000, kFs, 1000, 150, 10, a.data(), nullptr, nullptr), -1);
  EXPECT_EQ(a, std::vector<double>(10, 7.0));
}

// The top harmonic 1 Hz below the Nyquist frequency: nearly merged with its mirror image.
// The estimators still fit the frame, nothing non-finite leaves them and no frequency
// reaches fs/2.
TEST(HarmonicEstimation, HarmonicJustBelowNyquist) {
  for (uint32_t top : {40u, 53u, 79u}) {
    const double f0 = (kFs / 2 - 1) / top;
    const uint32_t K = hanoharms(kFs, kFs, f0);
    ASSERT_EQ(K, top);
    const Harmonics hs = randomharmonics(f0, K, top);
    const auto x = harmonicsum(4000, 2000, hs.freqs, hs.amps, hs.phases);
    hamemptr ha = hameminitialize(kFs, kFs, f0);
    hamemptr qha = qhameminitialize(kFs, kFs, f0);
    std::vector<double> a(K, -1), p(K, -1), f(K, -1);
    for (int model = 0; model < 3; ++model) {
      int r;
      if (model == 0)
        r = getharmonics(x.data(), 4000, kFs, 2000, f0, K, a.data(), p.data(), ha.get());
      else if (model == 1)
        r = getqharmonics(x.data(), 4000, kFs, 2000, f0, K, a.data(), p.data(), f.data(),
                          qha.get());
      else
        r = getsqharmonics(x.data(), 4000, kFs, 2000, f0, K, a.data(), p.data(), f.data(),
                           qha.get());
      // The signal is an exact harmonic sum, so every fit succeeds and recovers it: the
      // harmonic model those below the top to 1e-12 (measured 3e-13), the top one to 1e-9
      // (6e-12); the quasi-harmonic ones
      // those below the top to 1e-6 (measured 1.7e-7) and the top one, nearly merged with
      // its mirror image, where their systems are ill-conditioned and the value depends on
      // rounding (0.65 % apart between the AVX2 and the baseline build), to 2 %.
      EXPECT_EQ(r, 0) << model;
      const double below = model == 0 ? 1e-12 : 1e-6, top = model == 0 ? 1e-9 : 2e-2;
      for (uint32_t k = 0; k + 1 < K; ++k)
        EXPECT_NEAR(a[k], hs.amps[k], below * hs.amps[k]) << model << " " << k;
      EXPECT_NEAR(a[K - 1], hs.amps[K - 1], top * hs.amps[K - 1]) << model;
      for (uint32_t k = 0; k < K; ++k) {
        EXPECT_TRUE(std::isfinite(a[k]) && std::isfinite(p[k]) && std::isfinite(f[k]))
            << model << " " << k;
        EXPECT_LT(f[k], kFs / 2) << model << " " << k;
      }
      std::vector<double> spectrum(1024, -5.0);
      const int rs = getlogspectrumfromharms(x.data(), 4000, kFs, 2000, f0, 1024, spectrum.data(),
                                             model == 0 ? ha.get() : qha.get(), model == 2);
      for (double v : spectrum) EXPECT_TRUE(std::isfinite(v));
      if (rs != 0) {
        EXPECT_EQ(spectrum, std::vector<double>(1024, -5.0));
      }
    }
  }
}

// Workspaces hold pointers into their own storage: a copy would share the original's.
static_assert(!std::is_copy_constructible_v<hamem> && !std::is_copy_assignable_v<hamem>);

// --- Solvers against a brute-force complex least-squares solve -------------------------------

// Solves A z = b (A n x n complex) by Gaussian elimination with partial pivoting.
std::vector<cplx> complexsolve(std::vector<cplx> A, std::vector<cplx> b) {
  const size_t n = b.size();
  for (size_t i = 0; i < n; ++i) {
    size_t p = i;
    for (size_t r = i + 1; r < n; ++r)
      if (std::abs(A[r * n + i]) > std::abs(A[p * n + i])) p = r;
    for (size_t c = 0; c < n; ++c) std::swap(A[i * n + c], A[p * n + c]);
    std::swap(b[i], b[p]);
    for (size_t r = i + 1; r < n; ++r) {
      const cplx f = A[r * n + i] / A[i * n + i];
      for (size_t c = i; c < n; ++c) A[r * n + c] -= f * A[i * n + c];
      b[r] -= f * b[i];
    }
  }
  std::vector<cplx> z(n);
  for (size_t i = n; i-- > 0;) {
    cplx s = b[i];
    for (size_t c = i + 1; c < n; ++c) s -= A[i * n + c] * z[c];
    z[i] = s / A[i * n + i];
  }
  return z;
}

// Least squares of the windowed frame on columns w[t] phi_c(n), by the normal equations
// formed and solved in complex arithmetic.
std::vector<cplx> bruteforcefit(const std::vector<std::vector<cplx>>& columns,
                                const std::vector<double>& y) {
  const size_t m = columns.size(), L = y.size();
  std::vector<cplx> G(m * m), r(m);
  for (size_t p = 0; p < m; ++p) {
    for (size_t q = 0; q < m; ++q)
      for (size_t t = 0; t < L; ++t) G[p * m + q] += std::conj(columns[p][t]) * columns[q][t];
    for (size_t t = 0; t < L; ++t) r[p] += std::conj(columns[p][t]) * y[t];
  }
  return complexsolve(G, r);
}

struct Fitted {
  hamemptr mem;
  uint32_t L, K;
  double s = 0;
};

// A noise frame (no harmonic structure at all), windowed into a fresh workspace.
Fitted noiseframe(double f0, uint32_t K, bool quasi, unsigned seed) {
  Fitted f;
  f.K = K;
  f.L = quasi ? qhaframesize(kFs, f0) : haframesize(kFs, f0);
  f.mem = haqhameminitialize(kFs, kFs, f0, quasi);
  std::mt19937 rng(seed);
  std::normal_distribution<double> g;
  std::vector<double> x(2 * f.L);
  for (double& v : x) v = g(rng);
  winhamming(f.mem->window, f.L, 1);
  getwindowedsamples(x.data(), x.size(), f.L, f.mem->frame, f.L / 2, f.mem->window);
  return f;
}

TEST(HarmonicSolvers, QuasiHarmonicAgreesWithBruteForce) {
  for (auto [f0, K] : {std::pair<double, uint32_t>{200.0, 6}, {120.0, 20}, {300.0, 26}}) {
    SCOPED_TRACE(f0);
    Fitted f = noiseframe(f0, K, true, 11);
    f.s = qhamatrixcreate(f.mem->basis, f.L, K, f0, kFs, f.mem->window);
    ASSERT_EQ(qhalscsolve(f.mem.get(), f.L, 4 * K + 2, f.s), 0);
    const uint32_t h = f.L / 2, n = 2 * K + 1;
    std::vector<std::vector<cplx>> cols;
    for (int slope = 0; slope < 2; ++slope)
      for (int k = -static_cast<int>(K); k <= static_cast<int>(K); ++k) {
        std::vector<cplx> c(f.L);
        for (uint32_t t = 0; t < f.L; ++t) {
          const double nn = static_cast<double>(t) - h;
          c[t] = f.mem->window[t] * (slope ? nn / kFs : 1.0) *
                 std::exp(cplx(0, 2 * M_PI * k * f0 * nn / kFs));
        }
        cols.push_back(c);
      }
    const auto z = bruteforcefit(cols, std::vector<double>(f.mem->frame, f.mem->frame + f.L));
    double scale = 0;
    for (const cplx& v : z) scale = std::max(scale, std::abs(v));
    for (uint32_t i = 0; i < 2 * n; ++i) {
      const cplx got(f.mem->solution[2 * i], f.mem->solution[2 * i + 1]);
      EXPECT_LT(std::abs(got - z[i]), 1e-9 * scale) << "coefficient " << i;
    }
    EXPECT_EQ(f.mem->solution[2 * K + 1], 0.0);  // real DC amplitude
  }
}

TEST(HarmonicSolvers, HarmonicToeplitzAndGeneralPathsAgree) {
  const double f0 = 150;
  const uint32_t K = 30;
  Fitted f = noiseframe(f0, K, false, 5);
  hamatrixcreate(f.mem->basis, f.L, K, f0, kFs, f.mem->window);
  const uint32_t n = 2 * K + 1;
  ASSERT_EQ(hasqhalscsolve(f.mem.get(), f.L, n, 1), 0);
  const std::vector<double> toeplitz(f.mem->solution, f.mem->solution + 2 * n);
  ASSERT_EQ(hasqhalscsolve(f.mem.get(), f.L, n, 0), 0);
  const std::vector<double> general(f.mem->solution, f.mem->solution + 2 * n);
  double scale = 0;
  for (double v : toeplitz) scale = std::max(scale, std::fabs(v));
  for (uint32_t i = 0; i < 2 * n; ++i) EXPECT_NEAR(general[i], toeplitz[i], 1e-10 * scale) << i;
  for (uint32_t i = 0; i < K; ++i) {  // exact conjugate pairs
    EXPECT_EQ(toeplitz[2 * (n - 1 - i)], toeplitz[2 * i]);
    EXPECT_EQ(toeplitz[2 * (n - 1 - i) + 1], -toeplitz[2 * i + 1]);
  }
  // And both against the brute-force fit.
  const uint32_t h = f.L / 2;
  std::vector<std::vector<cplx>> cols;
  for (int k = -static_cast<int>(K); k <= static_cast<int>(K); ++k) {
    std::vector<cplx> c(f.L);
    for (uint32_t t = 0; t < f.L; ++t)
      c[t] = f.mem->window[t] *
             std::exp(cplx(0, 2 * M_PI * k * f0 * (static_cast<double>(t) - h) / kFs));
    cols.push_back(c);
  }
  const auto z = bruteforcefit(cols, std::vector<double>(f.mem->frame, f.mem->frame + f.L));
  for (uint32_t i = 0; i < n; ++i)
    EXPECT_LT(std::abs(cplx(toeplitz[2 * i], toeplitz[2 * i + 1]) - z[i]), 1e-10 * scale);
}

TEST(HarmonicSolvers, SequentialPairSolver) {
  const uint32_t K = 3, L = 401, h = L / 2;
  hamemptr mem = hameminitialize(kFs, kFs, 100);
  winhamming(mem->window, L, 1);
  hamatrixcreate(mem->basis, L, K, 100, kFs, mem->window);
  // DC only: recovered exactly, nothing left for the harmonics.
  for (uint32_t t = 0; t < L; ++t) mem->frame[t] = 0.3 * mem->window[t];
  ASSERT_EQ(hasqhaabssolve(mem.get(), L, 2 * K + 1), 0);
  EXPECT_NEAR(mem->solution[2 * K], 0.3, 1e-14);
  for (uint32_t i = 0; i < 2 * (2 * K + 1); ++i)
    if (i != 2 * K) {
      EXPECT_NEAR(mem->solution[i], 0.0, 1e-13) << i;
    }
  // A single cosine on harmonic 2: amplitude 2|a| and phase (the DC step removes only
  // its tiny projection on the window).
  for (uint32_t t = 0; t < L; ++t)
    mem->frame[t] =
        mem->window[t] * 0.2 * std::cos(2 * M_PI * 200 * (static_cast<double>(t) - h) / kFs + 0.4);
  ASSERT_EQ(hasqhaabssolve(mem.get(), L, 2 * K + 1), 0);
  const cplx a2(mem->solution[2 * (K + 2)], mem->solution[2 * (K + 2) + 1]);
  EXPECT_NEAR(2 * std::abs(a2), 0.2, 1e-3);
  EXPECT_NEAR(std::arg(a2), 0.4, 1e-3);
  // A pair that cannot be told from its conjugate (harmonic at fs/2) is singular.
  hamatrixcreate(mem->basis, L, 1, kFs / 2, kFs, mem->window);
  EXPECT_EQ(hasqhaabssolve(mem.get(), L, 3), -1);
  // A window of zeros has no energy.
  std::vector<double> zero(L, 0.0);
  hamatrixcreate(mem->basis, L, 1, 100, kFs, zero.data());
  EXPECT_EQ(hasqhaabssolve(mem.get(), L, 3), -1);
}

// --- Pitch refinement
// --------------------------------------------------------------------------------

TEST(PitchRefinement, ThreePercentOffConvergesToTheTruth) {
  const double truth = 123.0;
  const Harmonics hs = randomharmonics(truth, hanoharms(kFs, 4500, truth), 3);
  const uint32_t n = 8000;
  const auto x = harmonicsum(n, 4000, hs.freqs, hs.amps, hs.phases);
  hamemptr mem = qhameminitialize(kFs, 4500, 60);
  for (double start : {truth * 1.03, truth * 0.97}) {
    double f = start;
    for (int it = 0; it < 3; ++it) f = qharefinepitch(x.data(), n, kFs, 4000, f, 4500, mem.get());
    EXPECT_NEAR(f / truth, 1.0, 0.001) << start;
  }
  // The whole-track routine, frames every 80 samples.
  const uint32_t nframes = 60;
  std::vector<double> f0(nframes, truth * 1.03);
  f0[7] = 0.0;
  ASSERT_EQ(refinepitch(x.data(), n, kFs, 80, 2000, nframes, 60, 500, 5, f0.data(), nullptr), 0);
  EXPECT_EQ(f0[7], 0.0);  // unvoiced stays unvoiced
  for (uint32_t i = 0; i < nframes; ++i)
    if (i != 7) {
      EXPECT_NEAR(f0[i] / truth, 1.0, 0.001) << i;
    }
  // A voicing track limits the harmonics frame by frame.
  std::vector<double> f1(nframes, truth * 1.03), fv(nframes, 3000.0);
  ASSERT_EQ(refinepitch(x.data(), n, kFs, 80, 2000, nframes, 60, 500, 5, f1.data(), fv.data()), 0);
  for (double v : f1) EXPECT_NEAR(v / truth, 1.0, 0.001);
}

// Harmonics falling at -12 dB per octave in white noise 10 dB below them, every frame
// started 1 % off: the precise refinement (6-period frames, precision weights) lands
// nearer the truth than the classic one, whose weights trust the buried upper harmonics;
// both converge on the clean signal.
TEST(PitchRefinement, PreciseModeBeatsTheClassicOneInNoise) {
  const double truth = 140.0;
  const uint32_t K = hanoharms(kFs, 4500, truth), n = 16000;
  Harmonics hs;
  for (uint32_t k = 1; k <= K; ++k) {
    hs.freqs.push_back(k * truth);
    hs.amps.push_back(0.5 / (k * k));
    hs.phases.push_back(0.7 * k * k);
  }
  const auto clean = harmonicsum(n, 0, hs.freqs, hs.amps, hs.phases);
  double power = 0.0;
  for (double v : clean) power += v * v / n;
  std::mt19937 rng(4);
  std::normal_distribution<double> noise(0.0, std::sqrt(power / 10.0));
  auto noisy = clean;
  for (double& v : noisy) v += noise(rng);
  const uint32_t nframes = 150;  // centres 3200 .. 15120: the 6-period frames fit
  const auto meanerror = [&](const std::vector<double>& x, refinemode mode) {
    std::vector<double> f0(nframes, truth * 1.01);
    EXPECT_EQ(
        refinepitch(x.data(), n, kFs, 80, 3200, nframes, 60, 500, 2, f0.data(), nullptr, mode), 0);
    double e = 0.0;
    for (double v : f0) e += std::fabs(v / truth - 1.0) / nframes;
    return e;
  };
  const double classic = meanerror(noisy, refinemode::classic);
  const double precise = meanerror(noisy, refinemode::precise);
  EXPECT_LT(precise, 0.5 * classic) << classic;
  EXPECT_LT(precise, 0.0025);  // a quarter of the start's error
  EXPECT_LT(meanerror(clean, refinemode::precise), 1e-4);
  EXPECT_LT(meanerror(clean, refinemode::classic), 1e-4);
}

// A workspace beyond the record limit (2^27 doubles) is refused, and the track is left as
// it was: at 48 kHz, f0min 20 Hz and harmonics up to 24 kHz the precise mode's frames of
// six periods (14401 samples) and 1199 harmonics would need about 2^27.04 doubles for the
// model matrix alone.
TEST(PitchRefinement, WorkspaceBeyondTheLimitIsRefused) {
  const double fs = 48000;
  EXPECT_EQ(refinememinitialize(fs, 24000, 20, refinemode::precise), nullptr);
  const uint32_t n = 48000;
  std::vector<double> x(n, 0.0), f0(10, 100.0), fv(10, 24000.0);
  for (uint32_t i = 0; i < n; ++i) x[i] = 0.3 * std::cos(2 * M_PI * 100.0 * i / fs);
  EXPECT_EQ(refinepitch(x.data(), n, fs, 240, 12000, 10, 20, 500, 2, f0.data(), fv.data(),
                        refinemode::precise),
            -1);
  EXPECT_EQ(f0, std::vector<double>(10, 100.0));
}

TEST(PitchRefinement, GuardsOnEveryStep) {
  const double truth = 100.0;
  const Harmonics hs = randomharmonics(truth, 40, 9);
  const uint32_t n = 6000, pos = 3000;
  const auto x = harmonicsum(n, pos, hs.freqs, hs.amps, hs.phases);
  auto refine = [&](double start, double f0min, double f0max, uint32_t iterations) {
    std::vector<double> f0{start};
    EXPECT_EQ(
        refinepitch(x.data(), n, kFs, 80, pos, 1, f0min, f0max, iterations, f0.data(), nullptr), 0);
    return f0[0];
  };
  // A step out of [f0min, f0max] is refused.
  EXPECT_EQ(refine(101.0, 100.5, 500, 5), 101.0);
  EXPECT_EQ(refine(99.0, 60, 99.5, 5), 99.0);
  // One iteration takes exactly one step.
  hamemptr mem = qhameminitialize(kFs, 4500, 60);
  const double one = qharefinepitch(x.data(), n, kFs, pos, 103.0, 4500, mem.get());
  EXPECT_EQ(refine(103.0, 60, 500, 1), one);
  // A step of more than 20 %: a lone 100 Hz sinusoid analysed with one harmonic (fv
  // 200 Hz) pulls any start from 80 to 140 Hz to about 100 Hz in one step; from 130 Hz
  // that is 23 % and refused, from 124 Hz it is 19.6 % and taken.
  std::vector<double> lone(n);
  for (uint32_t i = 0; i < n; ++i)
    lone[i] = 0.3 * std::cos(2 * M_PI * 100 * (static_cast<double>(i) - pos) / kFs);
  const double fv200[1] = {200.0};
  hamemptr one1 = qhameminitialize(kFs, 200, 60);
  ASSERT_LT(std::fabs(qharefinepitch(lone.data(), n, kFs, pos, 130.0, 200, one1.get()) - 100.0),
            1.0);
  std::vector<double> t130{130.0}, t124{124.0};
  refinepitch(lone.data(), n, kFs, 80, pos, 1, 60, 500, 5, t130.data(), fv200);
  refinepitch(lone.data(), n, kFs, 80, pos, 1, 60, 500, 5, t124.data(), fv200);
  EXPECT_EQ(t130[0], 130.0);
  EXPECT_NEAR(t124[0], 100.0, 0.5);
  // No iterations: nothing happens and no workspace is made (an f0min of 0 could not
  // make one, which would be reported as -1).
  std::vector<double> f0{103.0};
  EXPECT_EQ(refinepitch(x.data(), n, kFs, 80, pos, 1, 0.0, 500, 0, f0.data(), nullptr), 0);
  EXPECT_EQ(f0[0], 103.0);
  EXPECT_EQ(refinepitch(x.data(), n, kFs, 80, pos, 1, 0.0, 500, 1, f0.data(), nullptr), -1);
  // Without a voicing track the harmonic limit is 4500 Hz: f0 at or above it has no
  // harmonics and stays.
  EXPECT_EQ(refine(4600.0, 60, 5000, 5), 4600.0);
  // A loaded track with a voiced value below f0min is left alone (the workspace sized by
  // f0min could not hold its frame).
  EXPECT_EQ(refine(55.0, 60, 500, 5), 55.0);
}

// --- Synthesis
// -----------------------------------------------------------------------------------------

TEST(HarmonicSynthesis, SumsOfHarmonicsAndModulation) {
  const uint32_t pre = 80, post = 80;
  const double f0 = 130, phi0 = 0.7;
  const double theta = 2 * M_PI * f0 / kFs;
  std::vector<double> out(pre + post, 0.25);
  const double amps[3] = {1.0, 0.0, 0.5}, phases[3] = {0.1, 2.0, -0.3};
  genharmonics(out.data(), pre, post, kFs, f0, 3, amps, phases, phi0, 0);
  for (uint32_t i = 0; i < pre + post; ++i) {
    const double Phi = phi0 + (static_cast<double>(i) - pre) * theta;
    EXPECT_NEAR(out[i], 0.25 + std::cos(Phi + 0.1) + 0.5 * std::cos(3 * Phi - 0.3), 1e-12) << i;
  }
  // Phase at the frame instant: out[pre] gains A, out[pre+1] gains A cos(theta).
  std::vector<double> one(pre + post, 0.0);
  const double a1 = 0.8, p1 = 0.0;
  genharmonics(one.data(), pre, post, kFs, f0, 1, &a1, &p1, 0.0, 0);
  EXPECT_NEAR(one[pre], 0.8, 1e-14);
  EXPECT_NEAR(one[pre + 1], 0.8 * std::cos(theta), 1e-14);
  // Modulation alone: a constant buffer times (2 - cos Phi) sqrt(2)/3.
  std::vector<double> noise(pre + post, 2.0);
  const double zeros[2] = {0.0, 0.0};
  genharmonics(noise.data(), pre, post, kFs, f0, 2, zeros, zeros, phi0, 1);
  for (uint32_t i = 0; i < pre + post; ++i) {
    const double Phi = phi0 + (static_cast<double>(i) - pre) * theta;
    EXPECT_NEAR(noise[i], 2.0 * (2 - std::cos(Phi)) * std::sqrt(2.0) / 3, 1e-12) << i;
  }
  // Nothing to do: untouched even when asked to modulate.
  std::vector<double> keep(pre + post, 2.0);
  genharmonics(keep.data(), pre, post, kFs, f0, 0, amps, phases, phi0, 1);
  EXPECT_EQ(keep, std::vector<double>(pre + post, 2.0));
  genharmonics(keep.data(), 0, 0, kFs, f0, 3, amps, phases, phi0, 1);
  EXPECT_EQ(keep, std::vector<double>(pre + post, 2.0));
}

TEST(HarmonicSynthesis, EnvelopeResampling) {
  const double env[3] = {1.0, 3.0, 5.0};
  std::vector<double> out(10);
  ASSERT_EQ(resamplelogampenv(100, env, 3, 50, out.data(), 10), 0);
  // 50, 100, ..., 500 Hz: flat below 100, linear between points, flat above 300.
  EXPECT_EQ(out, (std::vector<double>{1, 1, 2, 3, 4, 5, 5, 5, 5, 5}));
  EXPECT_EQ(resamplelogampenv(100, env, 0, 50, out.data(), 10), -1);
  EXPECT_EQ(resamplelogampenv(100, env, 3, 50, out.data(), 0), -1);
  EXPECT_EQ(getharmonicenergy(3, env), 35.0);
}

// --- Log spectrum from harmonics ----------------------------------------------------------------

TEST(LogSpectrumFromHarmonics, KernelZerosAtTheOtherHarmonicsAndMirror) {
  const double f0 = 125;
  const int N = 1024;
  const uint32_t K = hanoharms(kFs, kFs, f0);
  ASSERT_EQ(K, 63u);
  const Harmonics hs = randomharmonics(f0, K, 21);
  const auto x = harmonicsum(4000, 2000, hs.freqs, hs.amps, hs.phases);
  hamemptr mem = hameminitialize(kFs, kFs, f0);
  std::vector<double> spectrum(N, 99.0);
  ASSERT_EQ(
      getlogspectrumfromharms(x.data(), 4000, kFs, 2000, f0, N, spectrum.data(), mem.get(), 0), 0);
  for (uint32_t j = 1; j <= K; ++j)
    EXPECT_NEAR(spectrum[8 * j], std::log(hs.amps[j - 1] / (2 * std::sqrt(f0))), 1e-6) << j;
  EXPECT_NEAR(spectrum[0], std::log(hs.amps[0] / (2 * std::sqrt(f0))), 1e-6);
  for (int k = 1; k < N / 2; ++k) EXPECT_EQ(spectrum[N - k], spectrum[k]) << k;
  EXPECT_NE(spectrum[N / 2], 99.0);
  // The simplified model gives the same picture on exact harmonics.
  hamemptr q = qhameminitialize(kFs, kFs, f0);
  std::vector<double> sq(N);
  ASSERT_EQ(getlogspectrumfromharms(x.data(), 4000, kFs, 2000, f0, N, sq.data(), q.get(), 1), 0);
  for (int k = 0; k < N; ++k) EXPECT_NEAR(sq[k], spectrum[k], 1e-5) << k;
}

TEST(LogSpectrumFromHarmonics, FlatEnvelopeAndFailure) {
  const double f0 = 160;
  const uint32_t K = hanoharms(kFs, kFs, f0);
  const double c = -3.0;  // ln(A/(2 sqrt f0)) for every harmonic
  const double A = 2 * std::sqrt(f0) * std::exp(c);
  std::vector<double> freqs, amps, phases;
  for (uint32_t k = 1; k <= K; ++k) {
    freqs.push_back(k * f0);
    amps.push_back(A);
    phases.push_back(0.3 * k);
  }
  const auto x = harmonicsum(4000, 2000, freqs, amps, phases);
  hamemptr mem = hameminitialize(kFs, kFs, f0);
  const int N = 2048;
  std::vector<double> spectrum(N);
  ASSERT_EQ(
      getlogspectrumfromharms(x.data(), 4000, kFs, 2000, f0, N, spectrum.data(), mem.get(), 0), 0);
  for (int k = 0; k <= N / 2; ++k) EXPECT_NEAR(spectrum[k], c, 0.005 * std::fabs(c)) << k;
  // A failed fit (silent frame) leaves the caller's array exactly as it was.
  std::vector<double> zeros(4000, 0.0), keep(N, 1.5);
  EXPECT_EQ(
      getlogspectrumfromharms(zeros.data(), 4000, kFs, 2000, f0, N, keep.data(), mem.get(), 0), -1);
  EXPECT_EQ(keep, std::vector<double>(N, 1.5));
}

}  // namespace

namespace {

// --- Phase models and polarity ---------------------------------------------------------------

// Dense grid search for the maximum of F(w) = sum A_k cos(phi_k + k w).
double gridmaximum(const std::vector<double>& A, const std::vector<double>& phi) {
  double best = -1e300, bestw = 0;
  for (int i = 0; i < 2000000; ++i) {
    const double w = -M_PI + 2 * M_PI * i / 2000000;
    double F = 0;
    for (size_t k = 0; k < A.size(); ++k) F += A[k] * std::cos(phi[k] + (k + 1) * w);
    if (F > best) {
      best = F;
      bestw = w;
    }
  }
  return bestw;
}

TEST(PhaseModels, LinearPhaseEstimators) {
  EXPECT_EQ(getlinphasecgrav(0, nullptr), 0.0);
  const double ph[3] = {0.4, 1.0, -2.0};
  EXPECT_EQ(getlinphasecgrav(3, ph), 0.4);
  // Phases k*delta with equal amplitudes: the step comes back.
  for (double delta : {0.3, -1.2, 2.9, -3.0}) {
    std::vector<double> A(12, 1.0), phi(12);
    for (int k = 1; k <= 12; ++k) phi[k - 1] = std::remainder(k * delta, 2 * M_PI);
    EXPECT_NEAR(getlinphasechazan(12, A.data(), phi.data()), delta, 1e-9) << delta;
  }
  EXPECT_EQ(getlinphasechazan(0, nullptr, nullptr), 0.0);
  // The waveform maximum against a grid search, for random amplitudes and phases.
  polytseb table = memgetlinphasecreate(20);
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> a(0.1, 1.0), p(-M_PI, M_PI);
  for (uint32_t K : {1u, 2u, 5u, 12u}) {
    std::vector<double> A(K), phi(K);
    for (uint32_t k = 0; k < K; ++k) {
      A[k] = a(rng) / (k + 1);
      phi[k] = p(rng);
    }
    const double w = getlinphase(K, A.data(), phi.data(), table);
    EXPECT_NEAR(std::remainder(-w - gridmaximum(A, phi), 2 * M_PI), 0.0, 1e-5) << K;
  }
  const double one[1] = {2.5};
  const double amp[1] = {1.0};
  EXPECT_NEAR(getlinphase(1, amp, one, table), 2.5, 1e-9);
  EXPECT_EQ(getlinphase(0, nullptr, nullptr, table), 0.0);
  std::vector<double> big(21, 1.0);
  EXPECT_EQ(getlinphase(21, big.data(), big.data(), table), 0.0);  // beyond the table
  EXPECT_EQ(memgetlinphasedestroy(table), 0);
}

TEST(PhaseModels, PhaseAdvanceCorrections) {
  EXPECT_EQ(modlinphase(0.1, 0.12, 80, 1.0, 1.0, 80), 0.0);
  EXPECT_EQ(modlinphaseobr(0.3, 2.1, 0.1, 0.12, 80, 1.0, 1.0, 80), 0.0);
  EXPECT_NEAR(modlinphase(0.1, 0.12, 80, 2.0, 2.0, 80), 0.5 * (0.2 + 0.24) * 80 - 0.5 * 0.22 * 80,
              1e-12);
  EXPECT_NEAR(modlinphase(0.1, 0.1, 80, 1.0, 1.0, 160), 8.0, 1e-12);
  // A measured advance that matches the trapezoid: doubling the length doubles it.
  const double wa = 0.1, wb = 0.1, N = 80;
  const double pa = 0.2, pb = std::remainder(pa + wa * N, 2 * M_PI);
  EXPECT_NEAR(modlinphaseobr(pa, pb, wa, wb, 80, 1.0, 1.0, 160), wa * N, 1e-9);
}

TEST(PhaseModels, Polarity) {
  const double a[2] = {0.1, 0.2}, b[2] = {M_PI, 2 * M_PI}, c[2] = {M_PI / 2, 0.0};
  EXPECT_EQ(phasecutpolarity(a, 2), 1);
  EXPECT_EQ(phasecutpolarity(b, 2), 1);
  EXPECT_EQ(phasecutpolarity(c, 2), -1);
  EXPECT_EQ(phasecutpolarity(a, 1), 0);
  std::vector<double> lin(10), inverted(10);
  for (int k = 1; k <= 10; ++k) {
    lin[k - 1] = std::remainder(k * 0.7, 2 * M_PI);
    // Phases that lie on a straight line only after the negative-polarity correction
    // (k - 1) pi: phi_k = 0.7 k - (k - 1) pi.
    inverted[k - 1] = std::remainder(k * 0.7 - (k - 1) * M_PI, 2 * M_PI);
  }
  EXPECT_EQ(rpspolarity(lin.data(), 10), 1);
  EXPECT_EQ(rpspolarity(inverted.data(), 10), -1);
  EXPECT_EQ(rpspolarity(lin.data(), 1), 0);
}

// --- Envelope modification and harmonic postfilter -------------------------------------------

TEST(EnvelopeModification, ResamplingEffortFusionPostfilter) {
  const std::vector<double> A{0.5, 0.25, 0.4, 0.1}, P{0.3, -2.0, 3.0, 1.0};
  std::vector<double> out(4), outp(4);
  ASSERT_EQ(
      resampleharmonicenv(100, A.data(), P.data(), 4, 100, nullptr, out.data(), outp.data(), 4), 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(out[k], A[k], 1e-12);
    EXPECT_NEAR(std::remainder(outp[k] - P[k], 2 * M_PI), 0.0, 1e-12);
    EXPECT_LE(std::fabs(outp[k]), M_PI);
  }
  // Midpoints: geometric mean of amplitudes; flat below df; held beyond the last point.
  const std::vector<double> f{50, 150, 450, 900};
  ASSERT_EQ(resampleharmonicenv(100, A.data(), nullptr, 4, 0, f.data(), out.data(), nullptr, 4), 0);
  EXPECT_NEAR(out[0], 0.5, 1e-12);
  EXPECT_NEAR(out[1], std::sqrt(0.5 * 0.25), 1e-12);
  EXPECT_NEAR(out[2], 0.1, 1e-12);
  EXPECT_NEAR(out[3], 0.1, 1e-12);
  EXPECT_EQ(resampleharmonicenv(100, A.data(), nullptr, 0, 100, nullptr, out.data(), nullptr, 4),
            -1);
  EXPECT_EQ(resampleharmonicenv(100, A.data(), nullptr, 4, 100, nullptr, out.data(), nullptr, 0),
            -1);

  // Vocal effort: 0 changes nothing; the energy is kept when asked, in both domains.
  std::vector<double> v = A;
  modvocaleffort(4, v.data(), 0.0, 150, 1, 0);
  EXPECT_EQ(v, A);
  for (uint8_t logdomain : {0, 1}) {
    std::vector<double> w = A;
    if (logdomain)
      for (double& x : w) x = std::log(x);
    modvocaleffort(4, w.data(), 3.0, 150, 1, logdomain);
    double e = 0, e0 = 0;
    for (size_t k = 0; k < 4; ++k) {
      e += logdomain ? std::exp(2 * w[k]) : w[k] * w[k];
      e0 += A[k] * A[k];
    }
    EXPECT_NEAR(e, e0, 1e-12);
    // The tilt itself: harmonic 4 gains (4/1)^0.15 relative to harmonic 1.
    const double r = logdomain ? std::exp(w[3] - w[0]) : w[3] / w[0];
    EXPECT_NEAR(r, (0.1 / 0.5) * std::pow(4.0, 0.15), 1e-12);
  }

  // Fusion: weight 1 keeps A; weight 0 gives B on A's harmonics at B's energy.
  std::vector<double> fa = A;
  const std::vector<double> B{0.3, 0.3, 0.2, 0.1, 0.05, 0.02};
  fuseenvelopes(150, fa.data(), 4, 100, B.data(), 6, 1.0);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(fa[k], A[k], 1e-12);
  fa.assign(A.begin(), A.end());
  fuseenvelopes(150, fa.data(), 4, 100, B.data(), 6, 0.0);
  std::vector<double> bres(4);
  resampleharmonicenv(100, B.data(), nullptr, 6, 150, nullptr, bres.data(), nullptr, 4);
  double eb = 0, efa = 0, eres = 0;
  for (double x : B) eb += x * x;
  for (int k = 0; k < 4; ++k) {
    efa += fa[k] * fa[k];
    eres += bres[k] * bres[k];
  }
  EXPECT_NEAR(efa, eb, 1e-12);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(fa[k], bres[k] * std::sqrt(eb / eres), 1e-12);

  // Postfilter: beta 0 changes nothing; any beta keeps the energy.
  std::vector<double> pf = A;
  harmonicpostfilter(4, pf.data(), 0.1, 0.0);
  EXPECT_EQ(pf, A);
  for (double beta : {0.3, 1.0, 2.0}) {
    std::vector<double> sharp(A.begin(), A.end());
    harmonicpostfilter(4, sharp.data(), 0.1, beta);
    double e = 0, e0 = 0;
    for (int k = 0; k < 4; ++k) {
      e += sharp[k] * sharp[k];
      e0 += A[k] * A[k];
    }
    EXPECT_NEAR(e, e0, 1e-12) << beta;
  }
}

// --- Multi-component quasi-harmonic subtraction ------------------------------------------------

TEST(HarmonicSubtraction, CubicPhaseAndStationaryResidue) {
  double c[4];
  polymcaq(0.2, 0.2 + 80 * 0.05, 0.05, 0.05, 80, c);
  EXPECT_NEAR(c[0], 0.0, 1e-15);
  EXPECT_NEAR(c[1], 0.0, 1e-15);
  EXPECT_EQ(c[2], 0.05);
  EXPECT_EQ(c[3], 0.2);
  // End conditions for arbitrary data: theta(0) = pa, theta'(0) = wa, theta(N) = pb + 2 pi m,
  // theta'(N) = wb.
  const double pa = 1.0, pb = -2.5, wa = 0.11, wb = 0.13;
  const uint32_t N = 120;
  polymcaq(pa, pb, wa, wb, N, c);
  EXPECT_NEAR(evalpoly(c, 3, 0), pa, 1e-12);
  EXPECT_NEAR(evalpolyd(c, 3, 0), wa, 1e-12);
  EXPECT_NEAR(evalpolyd(c, 3, N), wb, 1e-12);
  const double m = (evalpoly(c, 3, N) - pb) / (2 * M_PI);
  EXPECT_NEAR(m, std::round(m), 1e-9);
  // One stationary harmonic set with matching parameters at both instants: subtracting it
  // leaves only rounding.
  const double fs = 16000, f0 = 180;
  const uint32_t ta = 1000, tb = 1080, K = 5;
  std::vector<double> amps{0.3, 0.2, 0.1, 0.05, 0.02}, pha(K), phb(K), x(2000, 0.0);
  for (uint32_t k = 1; k <= K; ++k) {
    pha[k - 1] = 0.3 * k;
    phb[k - 1] = std::remainder(pha[k - 1] + k * 2 * M_PI * f0 * (tb - ta) / fs, 2 * M_PI);
    for (uint32_t i = 0; i < 2000; ++i)
      x[i] += amps[k - 1] *
              std::cos(k * 2 * M_PI * f0 * (static_cast<double>(i) - ta) / fs + pha[k - 1]);
  }
  const auto before = x;
  subtharmonicsmcaq(x.data(), fs, ta, tb, f0, f0, K, K, amps.data(), amps.data(), pha.data(),
                    phb.data());
  for (uint32_t i = ta; i < tb; ++i) EXPECT_NEAR(x[i], 0.0, 1e-12) << i;
  EXPECT_EQ(x[ta - 1], before[ta - 1]);
  EXPECT_EQ(x[tb], before[tb]);
  // Harmonics present in one frame only fade linearly: with frame b empty, harmonic 1 of
  // frame a is removed in full at ta and not at all at tb.
  std::vector<double> y(2000, 0.0);
  for (uint32_t i = 0; i < 2000; ++i)
    y[i] = 0.3 * std::cos(2 * M_PI * f0 * (static_cast<double>(i) - ta) / fs + 0.3);
  subtharmonicsmcaq(y.data(), fs, ta, tb, f0, f0, 1, 0, amps.data(), amps.data(), pha.data(),
                    phb.data());
  EXPECT_NEAR(y[ta], 0.0, 1e-12);
  auto z = before;
  subtharmonicsmcaq(z.data(), fs, ta, ta, f0, f0, K, K, amps.data(), amps.data(), pha.data(),
                    phb.data());
  EXPECT_EQ(z, before);
}

}  // namespace

namespace {

// A recording of tests/data with the tracker's f0, and its voiced frames (every `step`-th).
struct SpeechFrames {
  std::vector<double> x;
  std::vector<double> f0;
  std::vector<uint32_t> frames;
};

// Amplitudes (peak, 2 |c_k|) and phases of harmonics 1..K against the coefficients c of a
// reference solution (n = 2K+1 interleaved complex values, harmonic k at row K + k): to
// 1e-9 relative and 1e-9 rad.
void expectharmonicsof(const double* amps, const double* phases, const double* solution, uint32_t K,
                       const std::string& where) {
  for (uint32_t k = 1; k <= K; ++k) {
    const std::complex<double> b(solution[2 * (K + k)], solution[2 * (K + k) + 1]);
    EXPECT_NEAR(amps[k - 1] / (2 * std::abs(b)), 1.0, 1e-9) << where << " k " << k;
    EXPECT_NEAR(std::remainder(phases[k - 1] - std::arg(b), 2 * M_PI), 0.0, 1e-9)
        << where << " k " << k;
  }
}

SpeechFrames speechframes(const char* name, uint32_t step) {
  SpeechFrames s;
  const uint32_t n = wavreadm1616(std::string(ZUB_TEST_DATA_DIR) + "/" + name, s.x);
  if (n == 0) return s;
  const uint32_t nframes = getnumanalysisframes(n, 80, 0);
  s.f0.resize(nframes);
  getpitch(s.x.data(), n, kFs, 80, 0, nframes, 60, 500, s.f0.data());
  uint32_t voiced = 0;
  for (uint32_t i = 0; i < nframes; ++i)
    if (s.f0[i] > 0 && voiced++ % step == 0) s.frames.push_back(i);
  return s;
}

constexpr const char* kSpeechFiles[] = {"librivox_0880.wav", "librivox_0930.wav", "cards_001.wav"};

// The harmonic model's fast paths against the general solve (Cholesky inverse times the
// right-hand side) on the basis of hamatrixcreate, on every third voiced frame of three
// recordings: the Toeplitz solve (Levinson) on the same basis, and getharmonics, which
// forms the normal equations from the window and the frame without the basis. Amplitudes
// agree to 1e-9 relative, phases to 1e-9 rad.
TEST(HarmonicSolvers, FastToeplitzPathEqualsTheGeneralOneOnSpeech) {
  int compared = 0;
  for (const char* name : kSpeechFiles) {
    const SpeechFrames sp = speechframes(name, 3);
    ASSERT_FALSE(sp.x.empty()) << name;
    const std::vector<double>& x = sp.x;
    const std::vector<double>& f0 = sp.f0;
    const uint32_t n = static_cast<uint32_t>(x.size());
    hamemptr mem = hameminitialize(kFs, kFs, 60);
    std::vector<double> amps(hanoharms(kFs, kFs, 60)), phases(amps.size());
    for (uint32_t i : sp.frames) {
      const uint32_t K = hanoharms(kFs, kFs, f0[i]), L = haframesize(kFs, f0[i]), m = 2 * K + 1;
      ASSERT_EQ(
          getharmonics(x.data(), n, kFs, i * 80, f0[i], K, amps.data(), phases.data(), mem.get()),
          0);
      winhamming(mem->window, L, 1);
      ASSERT_NE(getwindowedsamples(x.data(), n, i * 80, mem->frame, L / 2, mem->window), 0);
      hamatrixcreate(mem->basis, L, K, f0[i], kFs, mem->window);
      ASSERT_EQ(hasqhalscsolve(mem.get(), L, m, 1), 0);
      const std::vector<double> fast(mem->solution, mem->solution + 2 * m);
      ASSERT_EQ(hasqhalscsolve(mem.get(), L, m, 0), 0);
      for (uint32_t k = 1; k <= K; ++k) {
        const std::complex<double> a(fast[2 * (K + k)], fast[2 * (K + k) + 1]);
        const std::complex<double> b(mem->solution[2 * (K + k)], mem->solution[2 * (K + k) + 1]);
        EXPECT_NEAR(std::abs(a) / std::abs(b), 1.0, 1e-9) << name << " frame " << i << " k " << k;
        EXPECT_NEAR(std::remainder(std::arg(a) - std::arg(b), 2 * M_PI), 0.0, 1e-9)
            << name << " frame " << i << " k " << k;
      }
      expectharmonicsof(amps.data(), phases.data(), mem->solution, K,
                        std::string(name) + " frame " + std::to_string(i));
      ++compared;
    }
  }
  EXPECT_GT(compared, 250);
}

}  // namespace

namespace {

// getqharmonics solves the quasi-harmonic normal equations by the block recursion straight
// from the window and the frame; qhalscsolve on the basis of qhamatrixcreate (two Schur
// complements and four inverses) is the reference, on every fourth voiced frame of three
// recordings. With the refinement's voicing limit (1500 Hz) the systems are well
// conditioned and the amplitudes agree to 1e-9 relative, the phases to 1e-9 rad and the
// frequencies to 1e-6 Hz. With every harmonic up to the Nyquist frequency some frames
// are nearly singular (about 4K+2 unknowns on 3 periods), and there no two solvers agree
// on the weakest coefficients (the fitted models differ by up to 2e-5 of the frame with
// the same residual): there the fast solution leaves a weighted residual no larger than
// the reference's.
TEST(HarmonicSolvers, FastQuasiHarmonicPathEqualsTheSchurComplementsOnSpeech) {
  int compared = 0;
  for (const char* name : kSpeechFiles) {
    const SpeechFrames sp = speechframes(name, 4);
    ASSERT_FALSE(sp.x.empty()) << name;
    const std::vector<double>& x = sp.x;
    const std::vector<double>& f0 = sp.f0;
    const uint32_t n = static_cast<uint32_t>(x.size());
    hamemptr mem = qhameminitialize(kFs, kFs, 60);
    const uint32_t kmax = hanoharms(kFs, kFs, 60);
    std::vector<double> amps(kmax), phases(kmax), freqs(kmax), fast;
    for (uint32_t i : sp.frames) {
      for (double fmax : {1500.0, kFs}) {
        const uint32_t K = hanoharms(kFs, fmax, f0[i]), L = qhaframesize(kFs, f0[i]);
        const uint32_t m = 2 * K + 1, h = L / 2;
        ASSERT_EQ(getqharmonics(x.data(), n, kFs, i * 80, f0[i], K, amps.data(), phases.data(),
                                freqs.data(), mem.get()),
                  0);
        fast.assign(mem->solution, mem->solution + 4 * m);
        winhamming(mem->window, L, 1);
        ASSERT_NE(getwindowedsamples(x.data(), n, i * 80, mem->frame, h, mem->window), 0);
        const double s = qhamatrixcreate(mem->basis, L, K, f0[i], kFs, mem->window);
        ASSERT_EQ(qhalscsolve(mem.get(), L, 2 * m, s), 0);
        const double* ref = mem->solution;
        if (fmax < kFs) {
          for (uint32_t k = 1; k <= K; ++k) {
            const double* a = ref + 2 * (K + k);
            const double* b = ref + 2 * (m + K + k);
            const std::complex<double> ra(a[0], a[1]);
            EXPECT_NEAR(amps[k - 1] / (2 * std::abs(ra)), 1.0, 1e-9)
                << name << " frame " << i << " k " << k;
            EXPECT_NEAR(std::remainder(phases[k - 1] - std::arg(ra), 2 * M_PI), 0.0, 1e-9)
                << name << " frame " << i << " k " << k;
            const double d = (a[0] * b[1] - a[1] * b[0]) / (2 * M_PI * std::norm(ra));
            if (std::fabs(d) < f0[i] / 2 && k * f0[i] + d < kFs / 2) {
              EXPECT_NEAR(freqs[k - 1], k * f0[i] + d, 1e-6)
                  << name << " frame " << i << " k " << k;
            }
          }
        } else {
          // Weighted residuals of the models sum_k (a_k + b_k n/fs) e^{j 2 pi k f0 n/fs}.
          double energy = 0.0, resf = 0.0, resr = 0.0;
          for (uint32_t t = 0; t < L; ++t) {
            const double tau = static_cast<double>(t) - h;
            std::complex<double> mf(0.0, 0.0), mr(0.0, 0.0);
            for (uint32_t q = 0; q < m; ++q) {
              const double ang = 2 * M_PI * (static_cast<double>(q) - K) * f0[i] * tau / kFs;
              const std::complex<double> e(std::cos(ang), std::sin(ang));
              const std::complex<double> fa(fast[2 * q], fast[2 * q + 1]),
                  fb(fast[2 * (m + q)], fast[2 * (m + q) + 1]);
              const std::complex<double> ra(ref[2 * q], ref[2 * q + 1]),
                  rb(ref[2 * (m + q)], ref[2 * (m + q) + 1]);
              mf += (fa + fb * (tau / kFs)) * e;
              mr += (ra + rb * (tau / kFs)) * e;
            }
            energy += mem->frame[t] * mem->frame[t];
            resf += std::norm(mf * mem->window[t] - mem->frame[t]);
            resr += std::norm(mr * mem->window[t] - mem->frame[t]);
          }
          // The fast solution fits at least as well as the reference (on one frame of 0880
          // the explicit inverses break down and leave a residual of 1e7)...
          EXPECT_LE(resf, resr * (1 + 1e-9) + 1e-12 * energy) << name << " frame " << i;
        }
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 200);
}

}  // namespace

namespace {

// The closed form of the squared window's transform against the sum over the window
// winhamming computes, in long double: at 0, at the kernel's singular points j pi/h and
// 2 pi, just beside them, and across the band. The closed form's sines of (h + 1/2) omega
// carry the rounding of that product (a few 1e-14 rad near 2 pi), divided by kernel
// denominators down to 1e-2: to 1e-13 of W(0).
TEST(HarmonicSolvers, HammingSquaredTransformMatchesTheSum) {
  for (uint32_t h : {3u, 40u, 246u, 400u}) {
    std::vector<double> w(2 * h + 1);
    winhamming(w.data(), 2 * h + 1, 1);
    auto sum = [&](double omega) {
      long double total = 0;
      for (int t = -static_cast<int>(h); t <= static_cast<int>(h); ++t)
        total += static_cast<long double>(w[h + t]) * w[h + t] * std::cos((long double)omega * t);
      return static_cast<double>(total);
    };
    const double scale = sum(0.0);
    std::vector<double> omegas = {0.0, 2 * M_PI, -2 * M_PI, 4 * M_PI};
    for (int j = -2; j <= 2; ++j) {
      for (double eps : {0.0, 1e-12, -1e-9, 1e-6, 3e-3, -2e-2})
        omegas.push_back(j * M_PI / h + eps);
      omegas.push_back(2 * M_PI + j * M_PI / h + 1e-10);
    }
    for (int i = 0; i <= 300; ++i) omegas.push_back(-1.0 + i * 7.3 / 300);
    for (double omega : omegas)
      EXPECT_NEAR(hammingsquaredtransform(h, omega), sum(omega), 1e-13 * scale)
          << "h=" << h << " omega=" << omega;
  }
}

// getsqharmonics solves its fit as two half-size systems, from the closed-form transform
// refined to the systems of the rotated rows; the reference is sqhamatrixcreate and
// hasqhalscsolve (the full Gram matrix and its inverse) with the frequencies the
// quasi-harmonic fit measured. Every fourth voiced frame of three recordings: amplitudes
// to 1e-9 relative, phases to 1e-9 rad.
// The simplified fit refines the solution of its closed-form normal matrices to the
// system of the rotated rows. In that system (summed here from sqhamatrixcreate's rows,
// in long double) its residual is at rounding level: at most 3e-15 of max |G| max |x| on
// every fourth voiced frame of a recording (1.3e-15 measured), where the closed-form
// solution alone, unrefined, leaves 8e-15.
TEST(HarmonicSolvers, SimplifiedFitSolvesTheSystemOfItsRows) {
  const SpeechFrames sp = speechframes("librivox_0880.wav", 4);
  ASSERT_FALSE(sp.x.empty());
  const uint32_t n = static_cast<uint32_t>(sp.x.size());
  hamemptr mem = sqhameminitialize(kFs, kFs, 60);
  const uint32_t kmax = hanoharms(kFs, kFs, 60);
  std::vector<double> amps(kmax), phases(kmax), freqs(kmax);
  double worst = 0.0;
  for (uint32_t i : sp.frames) {
    const uint32_t K = hanoharms(kFs, kFs, sp.f0[i]), L = sqhaframesize(kFs, sp.f0[i]);
    const uint32_t m = 2 * K + 1, h = L / 2;
    ASSERT_EQ(getsqharmonics(sp.x.data(), n, kFs, i * 80, sp.f0[i], K, amps.data(), phases.data(),
                             freqs.data(), mem.get()),
              0);
    const std::vector<double> x(mem->solution, mem->solution + 2 * m);
    const std::vector<double> r(mem->rhs, mem->rhs + 2 * m);
    winhamming(mem->window, L, 1);
    ASSERT_NE(getwindowedsamples(sp.x.data(), n, i * 80, mem->frame, h, mem->window), 0);
    sqhamatrixcreate(mem->basis, L, K, freqs.data(), kFs, mem->window);
    // G_ab = sum over the frame of Re(row_a conj row_b), rows of L complex values.
    std::vector<long double> g(static_cast<size_t>(m) * m);
    double gmax = 0.0, xmax = 0.0, rmax = 0.0;
    for (uint32_t a = 0; a < m; ++a) {
      const double* p = mem->basis + 2 * static_cast<size_t>(L) * a;
      for (uint32_t b = 0; b <= a; ++b) {
        const double* q = mem->basis + 2 * static_cast<size_t>(L) * b;
        long double sum = static_cast<long double>(p[2 * h]) * q[2 * h];
        for (uint32_t t = 0; t < h; ++t)
          sum += 2.0L * (static_cast<long double>(p[2 * t]) * q[2 * t] +
                         static_cast<long double>(p[2 * t + 1]) * q[2 * t + 1]);
        g[static_cast<size_t>(a) * m + b] = g[static_cast<size_t>(b) * m + a] = sum;
        gmax = std::max(gmax, std::fabs(static_cast<double>(sum)));
      }
      xmax = std::max(xmax, std::hypot(x[2 * a], x[2 * a + 1]));
    }
    for (uint32_t a = 0; a < m; ++a) {
      long double re = 0, im = 0;
      for (uint32_t b = 0; b < m; ++b) {
        re += g[static_cast<size_t>(a) * m + b] * x[2 * b];
        im += g[static_cast<size_t>(a) * m + b] * x[2 * b + 1];
      }
      rmax = std::max(rmax, static_cast<double>(std::hypot(re - r[2 * a], im - r[2 * a + 1])));
    }
    worst = std::max(worst, rmax / (gmax * xmax));
  }
  EXPECT_LT(worst, 3e-15);
  EXPECT_GT(sp.frames.size(), 80u);
}

TEST(HarmonicSolvers, FastSimplifiedPathEqualsTheFullInverseOnSpeech) {
  int compared = 0;
  for (const char* name : kSpeechFiles) {
    const SpeechFrames sp = speechframes(name, 4);
    ASSERT_FALSE(sp.x.empty()) << name;
    const std::vector<double>& x = sp.x;
    const std::vector<double>& f0 = sp.f0;
    const uint32_t n = static_cast<uint32_t>(x.size());
    hamemptr mem = sqhameminitialize(kFs, kFs, 60);
    const uint32_t kmax = hanoharms(kFs, kFs, 60);
    std::vector<double> amps(kmax), phases(kmax), freqs(kmax);
    for (uint32_t i : sp.frames) {
      const uint32_t K = hanoharms(kFs, kFs, f0[i]), L = sqhaframesize(kFs, f0[i]);
      ASSERT_EQ(getsqharmonics(x.data(), n, kFs, i * 80, f0[i], K, amps.data(), phases.data(),
                               freqs.data(), mem.get()),
                0);
      winhamming(mem->window, L, 1);
      ASSERT_NE(getwindowedsamples(x.data(), n, i * 80, mem->frame, L / 2, mem->window), 0);
      sqhamatrixcreate(mem->basis, L, K, freqs.data(), kFs, mem->window);
      ASSERT_EQ(hasqhalscsolve(mem.get(), L, 2 * K + 1, 0), 0);
      expectharmonicsof(amps.data(), phases.data(), mem->solution, K,
                        std::string(name) + " frame " + std::to_string(i));
      ++compared;
    }
  }
  EXPECT_GT(compared, 150);
}

}  // namespace
