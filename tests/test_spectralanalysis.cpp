#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "matvect.h"
#include "pitchanalysis.h"
#include "spectralanalysis.h"

using namespace zub;

// The workspace's pointers point into its own storage: copying it cannot compile.
static_assert(!std::is_copy_constructible_v<namem> && !std::is_copy_assignable_v<namem>);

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

// The stream gives fftfilter's samples bit for bit, whatever the blocks the input comes in
// (one sample at a time, uneven sizes, all at once) and the signal's length against the
// filter's blocks (shorter than one, a whole number of them, any other), and never a
// sample before the input that reaches it: fewer than 3N/4 held back.
TEST(FftFilter, StreamGivesTheWholeSignalsSamplesAsTheyBecomeFinal) {
  const std::vector<double> f{0, 1000, 2000, 4000}, g{-20, 0, 0, -40};
  const double fs = 8000;
  for (int N : {16, 256}) {
    for (uint32_t n : {5u, static_cast<uint32_t>(N / 2), static_cast<uint32_t>(4 * N),
                       static_cast<uint32_t>(3 * N + 7)}) {
      std::mt19937 rng(N * 7 + n);
      std::normal_distribution<double> noise;
      std::vector<double> x(n), whole(n);
      for (double& v : x) v = noise(rng);
      ASSERT_EQ(fftfilter(x.data(), whole.data(), n, fs, N, f.data(), g.data()), 0);
      for (uint32_t block : {1u, 3u, 37u, n}) {
        SCOPED_TRACE(testing::Message() << "N=" << N << " n=" << n << " block=" << block);
        fftfilterstream stream;
        ASSERT_TRUE(stream.open(fs, N, f.data(), g.data()));
        std::vector<double> out;
        for (uint32_t i = 0; i < n; i += block) {
          stream.push(x.data() + i, std::min(block, n - i), out);
          const size_t given = std::min(i + block, n);
          EXPECT_LE(out.size(), given);
          EXPECT_GT(out.size() + 3 * N / 4, given);
        }
        stream.finish(out);
        ASSERT_EQ(out.size(), n);
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], whole[i]) << i;
      }
    }
  }
  fftfilterstream refused;
  EXPECT_FALSE(refused.open(fs, 24, f.data(), g.data()));
}

// --- Log spectra ---------------------------------------------------------------------------------

constexpr double kFs = 16000;

TEST(NoiseSpectra, SilenceEdgesAndScale) {
  EXPECT_EQ(naframesize(16000), 401u);
  EXPECT_EQ(naframesize(8000), 201u);
  namemptr mem = nameminitializefft(naframesize(kFs), 1024);
  ASSERT_TRUE(mem);
  std::vector<double> zeros(4000, 0.0), out(1024);
  getnoiselogspectrum(zeros.data(), 4000, kFs, 2000, 1024, out.data(), mem.get());
  for (double v : out) EXPECT_DOUBLE_EQ(v, std::log(std::sqrt(1.0000000000000002e-10 / kFs)));
  // White noise of variance s^2 has a one-sided density 2 s^2/fs, i.e. s^2/fs per bin
  // of the two-sided spectrum: the estimator averages to ln(s/sqrt(fs)) in power.
  std::mt19937 rng(1);
  std::normal_distribution<double> g(0.0, 0.1);
  std::vector<double> x(64000);
  for (double& v : x) v = g(rng);
  double power = 0;
  int count = 0;
  for (uint32_t pos = 1000; pos < 63000; pos += 400) {
    getnoiselogspectrum(x.data(), x.size(), kFs, pos, 1024, out.data(), mem.get());
    for (int k = 1; k < 512; ++k, ++count) power += std::exp(2 * out[k]);
  }
  EXPECT_NEAR(0.5 * std::log(power / count), std::log(0.1 / std::sqrt(kFs)), 0.03);
  // A frame at pos 0 sees only the right half of its window; the mean still divides by
  // the full length. Checked against a direct DFT of that frame at a few bins.
  std::vector<double> shifted(x.begin(), x.begin() + 4000);
  for (double& v : shifted) v += 0.05;
  std::vector<double> a(1024);
  getnoiselogspectrum(shifted.data(), 4000, kFs, 0, 1024, a.data(), mem.get());
  const int L = 401, h = 200;
  double mean = 0;
  for (int j = h; j < L; ++j) mean += shifted[j - h];
  mean /= L;
  for (int k : {1, 37, 300, 511}) {
    std::complex<double> X = 0;
    for (int j = h; j < L; ++j) {
      const double w = 0.8566 - 0.7297 * std::cos(2 * M_PI * j / (L - 1));
      X +=
          (shifted[j - h] - mean) * w * std::exp(std::complex<double>(0, -2 * M_PI * k * j / 1024));
    }
    EXPECT_NEAR(a[k], 0.5 * std::log(std::norm(X) / (L * kFs)), 1e-9) << k;
  }
}

TEST(PitchAdaptiveSpectra, SinusoidLevelAndNoiseFallback) {
  namemptr mem = nameminitializefft(naframesize(kFs), 2048);
  const double f0 = 125, A = 0.3;
  std::vector<double> x(8000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = A * std::cos(2 * M_PI * f0 * i / kFs + 0.4);
  std::vector<double> out(2 * 2048);
  getsignallogspectrum(x.data(), x.size(), kFs, 4000, f0, 2048, out.data(), mem.get());
  const int bin = static_cast<int>(f0 * 2048 / kFs);  // 16: exactly on the sinusoid
  EXPECT_NEAR(out[bin], std::log(A / (2 * std::sqrt(f0))), 0.05);
  EXPECT_NEAR(out[0], out[bin], 0.5);  // the region below f0 filled at its level
  for (int k = 1; k < 1024; ++k) EXPECT_EQ(out[2048 - k], out[k]);
  // f0 = 0: exactly the noise estimator.
  std::vector<double> noise(2048), zero(2 * 2048);
  getnoiselogspectrum(x.data(), x.size(), kFs, 4000, 2048, noise.data(), mem.get());
  getsignallogspectrum(x.data(), x.size(), kFs, 4000, 0.0, 2048, zero.data(), mem.get());
  for (int k = 0; k < 2048; ++k) EXPECT_EQ(zero[k], noise[k]);
  std::vector<double> seev(2048);
  getseevoclogspectrum(x.data(), x.size(), kFs, 4000, 0.0, 2048, seev.data(), mem.get());
  EXPECT_EQ(seev, noise);
}

TEST(PitchAdaptiveSpectra, SeevocAnchorsOnHarmonicPeaks) {
  // f0 = 78.125 Hz at N = 1024: b = 5 bins per harmonic; harmonics of 1/k amplitude.
  const int N = 1024;
  const double f0 = 78.125 * 2;  // b = 10 bins
  namemptr mem = nameminitializefft(naframesize(kFs), N);
  std::vector<double> x(8000, 0.0);
  for (int k = 1; k * f0 < kFs / 2; ++k)
    for (size_t i = 0; i < x.size(); ++i)
      x[i] += 0.1 / k * std::cos(2 * M_PI * k * f0 * i / kFs + k);
  std::vector<double> raw(2 * N), env(N);
  // The raw three-period spectrum, from the pitch-adaptive frame before peak picking: a
  // SEEVOC envelope touches it at its anchors and lies on straight lines in between.
  getseevoclogspectrum(x.data(), x.size(), kFs, 4000, f0, N, env.data(), mem.get());
  int anchors = 0;
  for (int j = 1; j * 10 < N / 2 - 15; ++j) {
    const int peak = 10 * j;
    // Linear between consecutive harmonic peaks: second differences vanish off the peaks.
    for (int k = peak + 1; k < peak + 9; ++k)
      EXPECT_NEAR(env[k + 1] - 2 * env[k] + env[k - 1], 0.0, 1e-9) << k;
    // The anchor sits on the harmonic's level (ln of A/(2 sqrt f0)), within the window's
    // scalloping.
    EXPECT_NEAR(env[peak], std::log(0.1 / j / (2 * std::sqrt(f0))), 0.3) << j;
    ++anchors;
  }
  EXPECT_GT(anchors, 40);
  for (int k = 1; k < N / 2; ++k) EXPECT_EQ(env[N - k], env[k]);
  // Near the top every bin from the last anchor up takes the anchor's value.
  EXPECT_EQ(env[N / 2], env[N / 2 - 1]);
}

TEST(LowBandAttenuation, TwentyDecibelsFallingToZeroAt500Hz) {
  std::vector<double> s(1024, 0.0);
  elimlowfrecfromlogspec(s.data(), 1024, kFs);
  EXPECT_DOUBLE_EQ(s[0], -std::log(10.0));
  for (int k = 1; k <= 31; ++k) {
    EXPECT_NEAR(s[k], -(1 - k * 15.625 / 500) * std::log(10.0), 1e-12) << k;
    EXPECT_EQ(s[1024 - k], s[k]);
  }
  EXPECT_EQ(s[32], 0.0);
}

// --- Random sources --------------------------------------------------------------------------

// The generator state draws what the C library's srand and rand draw on this system (the
// reference here is the library itself, seeded afresh), for several seeds and far
// beyond the table's 34 words.
TEST(NoiseGeneration, GeneratorStateDrawsTheCLibrarySequence) {
  for (uint32_t seed : {0u, 1u, 2u, 12345u, 0x7fffffffu, 0xffffffffu}) {
    randstate st = randinit(seed);
    std::srand(seed);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(randnext(st), std::rand()) << seed << " " << i;
  }
  // States are independent values: a copy goes on from where it was copied.
  randstate a = randinit(9);
  randnext(a);
  randstate b = a;
  EXPECT_EQ(randnext(a), randnext(b));
}

TEST(NoiseGeneration, RepeatableSpectrumShapedNoise) {
  const uint32_t N = 512;
  std::vector<double> a(2 * N), b(2 * N);
  auto fill = [&](std::vector<double>& buf, double level) {
    for (uint32_t k = 0; k < 2 * N; ++k) buf[k] = level;
  };
  randstate ra = randinit(0), rb = randinit(0);
  fill(a, -6.0);
  gennoisefromlogspectrum(a.data(), N, kFs, ra);
  fill(b, -6.0);
  gennoisefromlogspectrum(b.data(), N, kFs, rb);
  EXPECT_EQ(std::vector<double>(a.begin(), a.begin() + N),
            std::vector<double>(b.begin(), b.begin() + N));
  fill(b, -6.0);
  gennoisefromlogspectrum(b.data(), N, kFs, rb);  // draws go on: a different frame
  EXPECT_NE(std::vector<double>(a.begin(), a.begin() + N),
            std::vector<double>(b.begin(), b.begin() + N));
  // Exactly N/2 - 1 draws per frame, also for bins of -inf level.
  randstate r3 = randinit(3), count = randinit(3);
  fill(a, -INFINITY);
  gennoisefromlogspectrum(a.data(), N, kFs, r3);
  for (uint32_t k = 1; k < N / 2; ++k) randnext(count);
  EXPECT_EQ(randnext(r3), randnext(count));
  for (uint32_t k = 0; k < N; ++k) EXPECT_EQ(a[k], 0.0);
  // N = 2: no bin between 0 and fs/2, all zeros, no draw.
  randstate r4 = randinit(4), fresh = randinit(4);
  double two[4] = {5, 5, 5, 5};
  gennoisefromlogspectrum(two, 2, kFs, r4);
  EXPECT_EQ(two[0], 0.0);
  EXPECT_EQ(two[1], 0.0);
  EXPECT_EQ(randnext(r4), randnext(fresh));
  // The noise estimator reads the generated level back (in mean power).
  namemptr mem = nameminitializefft(naframesize(kFs), 1024);
  const uint32_t M = 1024;
  std::vector<double> frame(2 * M), spectrum(M);
  double power = 0;
  int n = 0;
  for (int rep = 0; rep < 40; ++rep) {
    for (uint32_t k = 0; k < 2 * M; ++k) frame[k] = -7.0;
    gennoisefromlogspectrum(frame.data(), M, kFs, ra);
    getnoiselogspectrum(frame.data(), M, kFs, M / 2, 1024, spectrum.data(), mem.get());
    for (int k = 20; k < 490; ++k, ++n) power += std::exp(2 * spectrum[k]);
  }
  EXPECT_NEAR(0.5 * std::log(power / n), -7.0, 0.05);
}

TEST(NoiseGeneration, GaussianDraws) {
  // Odd calls draw a pair (two or more draws), even calls none: the second deviate waits
  // in the state.
  randstate g = randinit(11), plain = randinit(11);
  gaussrand(g);
  randstate after = g;
  EXPECT_NE(randnext(after), randnext(plain));
  after = g;
  gaussrand(g);
  EXPECT_EQ(randnext(g), randnext(after));
  randstate w = randinit(5);
  std::vector<double> v(200000);
  genwhitenoise(v.data(), v.size(), w);
  double mean = 0, var = 0;
  for (double d : v) mean += d;
  mean /= v.size();
  for (double d : v) var += (d - mean) * (d - mean);
  var /= v.size();
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(var, 1.0, 0.01);
  genwhitenoise(nullptr, 0, w);
}

}  // namespace

namespace {

// --- Windowed-sinc filters, LPC, upsampling ------------------------------------------------------

// Taps written from the design formulas with direct sin and cos calls.
std::vector<double> directdesign(uint32_t M, double w1, double w2, int kind) {
  const int c = M / 2;
  std::vector<double> h(M + 1, 0.0);
  auto ideal = [&](int i) {  // kind 0 low-pass at w2, 1 high-pass at w2, 2 band-pass w1..w2
    if (i == 0) return kind == 0 ? w2 / M_PI : kind == 1 ? 1 - w2 / M_PI : (w2 - w1) / M_PI;
    const double lp = std::sin(i * w2) / (i * M_PI);
    return kind == 0 ? lp : kind == 1 ? -lp : lp - std::sin(i * w1) / (i * M_PI);
  };
  for (int i = 0; i <= c; ++i) {
    const double w = i == 0 ? 1.0 : 0.54 + 0.46 * std::cos(M_PI * i / c);
    h[c - i] = h[c + i] = w * ideal(i);
  }
  return h;
}

double response(const std::vector<double>& h, double w) {
  const int c = (h.size() - 1) / 2;
  double r = h[c];
  for (int i = 1; i <= c; ++i) r += 2 * h[c + i] * std::cos(i * w);
  return r;
}

TEST(WindowedSinc, DesignsMatchTheirFormulasAndResponses) {
  const double fs = 16000;
  for (uint32_t M : {0u, 2u, 48u, 100u}) {
    std::vector<double> lp(M + 1), hp(M + 1), bp(M + 1);
    getlpwinfilter(M, 1000, fs, lp.data());
    gethpwinfilter(M, 1000, fs, hp.data());
    getbpwinfilter(M, 500, 2500, fs, bp.data());
    const double w1 = 2 * M_PI * 500 / fs, wc = 2 * M_PI * 1000 / fs, w2 = 2 * M_PI * 2500 / fs;
    const auto rlp = directdesign(M, 0, wc, 0), rhp = directdesign(M, 0, wc, 1),
               rbp = directdesign(M, w1, w2, 2);
    for (uint32_t j = 0; j <= M; ++j) {
      EXPECT_NEAR(lp[j], rlp[j], 1e-13) << M << " " << j;
      EXPECT_NEAR(hp[j], rhp[j], 1e-13) << M << " " << j;
      EXPECT_NEAR(bp[j], rbp[j], 1e-13) << M << " " << j;
      // Low-pass plus high-pass of the same cutoff: a unit impulse at the centre.
      EXPECT_NEAR(lp[j] + hp[j], j == M / 2 ? 1.0 : 0.0, 1e-15);
    }
    if (M == 0) {
      EXPECT_NEAR(lp[0], wc / M_PI, 1e-15);
    }
  }
  // A long low-pass passes its band and stops the rest (Hamming: about -53 dB).
  std::vector<double> lp(201);
  getlpwinfilter(200, 2000, fs, lp.data());
  for (double f : {0.0, 500.0, 1500.0})
    EXPECT_NEAR(response(lp, 2 * M_PI * f / fs), 1.0, 0.01) << f;
  for (double f : {2500.0, 4000.0, 7000.0})
    EXPECT_LT(std::fabs(response(lp, 2 * M_PI * f / fs)), 0.003) << f;
  EXPECT_NEAR(response(lp, 2 * M_PI * 2000 / fs), 0.5, 0.01);
}

TEST(WindowedSinc, CausalAndZeroDelayFiltering) {
  const double pass[3] = {0, 1, 0};
  std::vector<double> x{1, 2, 3, 4, 5}, line(3, 0.0);
  std::vector<double> y = x;
  winfilternodelay(y.data(), 5, 2, pass);
  EXPECT_EQ(y, x);
  winfilter(y.data(), 5, 2, pass, line.data());
  EXPECT_EQ(y, (std::vector<double>{0, 1, 2, 3, 4}));
  std::vector<double> next{6, 7};
  winfilter(next.data(), 2, 2, pass, line.data());  // the line carries the state on
  EXPECT_EQ(next, (std::vector<double>{5, 6}));
  // Zero-delay filtering against a direct centred convolution.
  std::mt19937 rng(2);
  std::normal_distribution<double> g;
  std::vector<double> h(11), s(200);
  for (double& v : h) v = g(rng);
  for (double& v : s) v = g(rng);
  auto z = s;
  winfilternodelay(z.data(), 200, 10, h.data());
  for (int i = 0; i < 200; ++i) {
    double want = 0;
    for (int j = 0; j <= 10; ++j) {
      const int k = i - 5 + j;
      if (k >= 0 && k < 200) want += h[j] * s[k];
    }
    EXPECT_NEAR(z[i], want, 1e-12) << i;
  }
  // The 500 Hz high-pass: a 100 Hz tone is cut, a 2 kHz tone passes.
  std::vector<double> lo(4000), hi(4000);
  for (int i = 0; i < 4000; ++i) {
    lo[i] = std::sin(2 * M_PI * 100 * i / 16000.0);
    hi[i] = std::sin(2 * M_PI * 2000 * i / 16000.0);
  }
  elimlowfrecfromsignal(lo.data(), 4000, 16000);
  elimlowfrecfromsignal(hi.data(), 4000, 16000);
  double plo = 0, phi = 0;
  for (int i = 1000; i < 3000; ++i) {
    plo += lo[i] * lo[i];
    phi += hi[i] * hi[i];
  }
  EXPECT_LT(plo / 2000, 0.5 * 0.05);  // below -13 dB (a 49-tap filter is short at 100 Hz)
  EXPECT_NEAR(phi / 2000, 0.5, 0.02);
}

TEST(LinearPrediction, LevinsonDurbinAgainstTheNormalEquations) {
  double coef[2], tmp[1];
  const double r1[2] = {1.0, 0.5};
  ASSERT_EQ(reclevinsondurbin(r1, 1, 1, coef, tmp), 0);
  EXPECT_NEAR(coef[0], 1 / std::sqrt(0.75), 1e-15);
  EXPECT_NEAR(coef[1], -0.5 / std::sqrt(0.75), 1e-15);
  EXPECT_EQ(reclevinsondurbin(r1, 0, 1, coef, tmp), -1);
  const double zero[2] = {0.0, 0.0};
  EXPECT_EQ(reclevinsondurbin(zero, 1, 1, coef, tmp), -1);
  // Order 8 on the autocorrelation of a real AR signal: a from a direct solve of R a = r.
  std::mt19937 rng(4);
  std::normal_distribution<double> g;
  std::vector<double> s(4000, 0.0);
  for (int i = 2; i < 4000; ++i) s[i] = 1.3 * s[i - 1] - 0.6 * s[i - 2] + g(rng);
  const uint32_t p = 8, L = 4000;
  std::vector<double> r(p + 1);
  for (uint32_t i = 0; i <= p; ++i)
    for (uint32_t j = 0; i + j < L; ++j) r[i] += s[j] * s[j + i];
  std::vector<double> c(p + 1), t(p);
  ASSERT_EQ(reclevinsondurbin(r.data(), p, L, c.data(), t.data()), 0);
  std::vector<double> R(p * p), rhs(p), a(p);
  for (uint32_t i = 0; i < p; ++i) {
    rhs[i] = r[i + 1];
    for (uint32_t j = 0; j < p; ++j) R[i * p + j] = r[i > j ? i - j : j - i];
  }
  ASSERT_EQ(gausssolveleqs(p, R.data(), rhs.data(), a.data()), 0);
  double err = r[0];
  for (uint32_t j = 0; j < p; ++j) err -= a[j] * r[j + 1];
  const double G = std::sqrt(err / L);
  EXPECT_NEAR(c[0], 1 / G, 1e-9 / G);
  for (uint32_t j = 0; j < p; ++j) EXPECT_NEAR(c[j + 1], -a[j] / G, 1e-9 / G) << j;
  EXPECT_NEAR(a[0], 1.3, 0.05);
  EXPECT_NEAR(a[1], -0.6, 0.05);
}

TEST(LinearPrediction, NoiseLpcSilenceAndSynthesis) {
  namemptr mem = nameminitializelpc(401, 12);
  std::vector<double> zeros(2000, 0.0), coef(13);
  ASSERT_EQ(getnoiselpc(zeros.data(), 2000, 16000, 1000, 12, coef.data(), mem.get()), 0);
  EXPECT_EQ(coef[0], std::numeric_limits<double>::max());
  for (int j = 1; j <= 12; ++j) EXPECT_EQ(coef[j], 0.0);
  std::vector<double> ones(100, 1.0);
  lpcfilter(ones.data(), 100, coef.data(), 12);
  for (double v : ones) EXPECT_LT(std::fabs(v), 1e-307);
  // Too small a workspace for the order: refused.
  namemptr small = nameminitializefft(401, 64);
  EXPECT_EQ(getnoiselpc(zeros.data(), 2000, 16000, 1000, 12, coef.data(), small.get()), -1);
  // Whitening then synthesis with the same coefficients is the identity.
  std::mt19937 rng(6);
  std::normal_distribution<double> g;
  std::vector<double> x(2000);
  for (double& v : x) v = g(rng);
  ASSERT_EQ(getnoiselpc(x.data(), 2000, 16000, 1000, 12, coef.data(), mem.get()), 0);
  std::vector<double> white(300), back;
  for (int i = 0; i < 300; ++i) {
    double v = coef[0] * x[i];
    for (int j = 1; j <= 12 && j <= i; ++j) v += coef[j] * x[i - j];
    white[i] = v;
  }
  back = white;
  lpcfilter(back.data(), 300, coef.data(), 12);
  for (int i = 0; i < 300; ++i) EXPECT_NEAR(back[i], x[i], 1e-9) << i;
}

TEST(Upsampling, ImagesSuppressedAndSamplesPlaced) {
  const double fs = 8000;
  std::vector<double> x(2000);
  for (int i = 0; i < 2000; ++i) x[i] = std::sin(2 * M_PI * 1000 * i / fs);
  const auto y = upsampling(x.data(), 2000, fs, 2);
  ASSERT_EQ(y.size(), 4000u);
  // At 16 kHz the tone sits at 1 kHz and its image at 7 kHz: project on both.
  auto level = [&](double f) {
    double re = 0, im = 0;
    for (int i = 1000; i < 3000; ++i) {
      re += y[i] * std::cos(2 * M_PI * f * i / 16000);
      im += y[i] * std::sin(2 * M_PI * f * i / 16000);
    }
    return 2 * std::sqrt(re * re + im * im) / 2000;
  };
  EXPECT_NEAR(level(1000), 1.0, 0.01);
  EXPECT_LT(level(7000), 0.005);  // below -46 dB
  EXPECT_TRUE(upsampling(x.data(), 2000, fs, 0).empty());
  const auto same = upsampling(x.data(), 2000, fs, 1);
  EXPECT_EQ(same.size(), 2000u);
}

}  // namespace
