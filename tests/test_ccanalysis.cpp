#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ccanalysis.h"
#include "harmonicanalysis.h"
#include "matvect.h"
#include "pitchanalysis.h"
#include "spectralanalysis.h"
#include "wavm1616io.h"
#include "windowing.h"

using namespace zub;

namespace {

constexpr double kFs = 16000;

// The envelope a frame stands for, evaluated directly: c0 + 2 sum ck cos(k beta).
double envelope(const std::vector<double>& c, double f, double alpha) {
  const double beta = fwarp(2 * M_PI * f / kFs, alpha);
  double v = c[0];
  for (size_t k = 1; k < c.size(); ++k) v += 2 * c[k] * std::cos(k * beta);
  return v;
}

TEST(Warping, AllPassPhase) {
  for (double w : {0.0, 0.3, 1.0, 2.5, M_PI}) EXPECT_DOUBLE_EQ(fwarp(w, 0.0), w);
  for (double a : {-0.6, 0.42, 0.9}) {
    EXPECT_EQ(fwarp(0.0, a), 0.0);
    EXPECT_NEAR(fwarp(M_PI, a), M_PI, 1e-12);
    // Against the phase of (e^{-jw} - a)/(1 - a e^{-jw}), sign turned.
    for (double w = 0.05; w < M_PI; w += 0.3) {
      const std::complex<double> z = std::exp(std::complex<double>(0, -w));
      const double phase = -std::arg((z - a) / (1.0 - a * z));
      EXPECT_NEAR(std::remainder(fwarp(w, a) - phase, 2 * M_PI), 0.0, 1e-12);
    }
  }
  // Positive alpha stretches the low frequencies.
  EXPECT_GT(fwarp(0.5, 0.42), 0.5);
}

TEST(Warping, CepstrumTransformation) {
  const std::vector<double> c{1.0, 0.5, -0.25, 0.125, 0.05};
  std::vector<double> out(8, 9.0), work(8);
  ASSERT_EQ(ccwarp(c.data(), 4, out.data(), 7, 0.0, work.data()), 0);
  EXPECT_EQ(out, (std::vector<double>{1.0, 0.5, -0.25, 0.125, 0.05, 0, 0, 0}));
  std::vector<double> shorter(3);
  ASSERT_EQ(ccwarp(c.data(), 4, shorter.data(), 2, 0.0, work.data()), 0);
  EXPECT_EQ(shorter, (std::vector<double>{1.0, 0.5, -0.25}));
  std::vector<double> keep(5, 3.0);
  EXPECT_EQ(ccwarp(c.data(), 4, keep.data(), 4, 1.0, work.data()), -1);
  EXPECT_EQ(ccwarp(c.data(), 4, keep.data(), 4, -1.0, work.data()), -1);
  EXPECT_EQ(keep, std::vector<double>(5, 3.0));
  // Warping with alpha and back with -alpha recovers the input (high enough order).
  // ccwarp works on half a causal cepstrum, so c0 is halved going in and doubled out.
  std::vector<double> half = c;
  half[0] /= 2;
  std::vector<double> warped(200), back(5), w2(200);
  ASSERT_EQ(ccwarp(half.data(), 4, warped.data(), 199, 0.42, w2.data()), 0);
  ASSERT_EQ(ccwarp(warped.data(), 199, back.data(), 4, -0.42, w2.data()), 0);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(back[k], half[k], 1e-10) << k;
  // The warped cepstrum describes the same envelope on the warped axis.
  warped[0] *= 2;
  for (double f : {100.0, 1000.0, 3000.0, 7000.0}) {
    const double beta0 = fwarp(2 * M_PI * f / kFs, 0.0);
    double linear = c[0];
    for (int k = 1; k < 5; ++k) linear += 2 * c[k] * std::cos(k * beta0);
    EXPECT_NEAR(envelope(warped, f, 0.42), linear, 1e-9) << f;
  }
}

// The warping matrix times a cepstrum equals the recursion, for orders below, equal to
// and above the input's, and every warping constant's sign; and the matrix form of the
// spectral conversion equals the recursive one (with fewer columns used, as liftering does).
TEST(Warping, MatrixFormEqualsTheRecursion) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double alpha : {0.0, 0.42, -0.3, 0.9}) {
    for (auto [nin, nout] : {std::pair<uint32_t, uint32_t>{0, 0}, {1, 5}, {12, 3}, {512, 39}}) {
      std::vector<double> c(nin + 1), want(nout + 1), work(2 * (nout + 1)),
          a((nout + 1) * (nin + 1));
      for (double& v : c) v = u(rng);
      ASSERT_EQ(ccwarp(c.data(), nin, want.data(), nout, alpha, work.data()), 0);
      ASSERT_EQ(ccwarpmatrix(nin, nout, alpha, a.data(), work.data()), 0);
      double scale = 0.0;
      for (double v : want) scale = std::max(scale, std::fabs(v));
      for (uint32_t j = 0; j <= nout; ++j) {
        double got = 0.0;
        for (uint32_t m = 0; m <= nin; ++m) got += a[j * (nin + 1) + m] * c[m];
        EXPECT_NEAR(got, want[j], 1e-12 * (1.0 + scale)) << alpha << " " << nin << " " << j;
      }
    }
  }
  std::vector<double> a(4), work(4);
  EXPECT_EQ(ccwarpmatrix(1, 1, 1.0, a.data(), work.data()), -1);

  const uint32_t N = 1024, ccord = 39, cols = N / 2 + 1;
  std::vector<double> warp((ccord + 1) * cols), work2(2 * (ccord + 1));
  ASSERT_EQ(ccwarpmatrix(N / 2, ccord, 0.42, warp.data(), work2.data()), 0);
  std::vector<double> spectrum(N);
  for (uint32_t k = 0; k <= N / 2; ++k) spectrum[k] = -3.0 + std::sin(0.03 * k) + 0.2 * u(rng);
  for (uint32_t k = 1; k < N / 2; ++k) spectrum[N - k] = spectrum[k];
  for (uint32_t nin : {N / 2, 53u}) {
    std::vector<double> s1(2 * N), s2(2 * N), f1(ccord + 1), f2(ccord + 1), w(ccord + 1);
    std::copy(spectrum.begin(), spectrum.end(), s1.begin());
    std::copy(spectrum.begin(), spectrum.end(), s2.begin());
    ASSERT_EQ(logspec2cc(s1.data(), N, nin, f1.data(), ccord, 0.42, w.data()), 0);
    ASSERT_EQ(logspec2ccmatrix(s2.data(), N, nin, f2.data(), ccord, warp.data(), cols), 0);
    for (uint32_t k = 0; k <= ccord; ++k) EXPECT_NEAR(f2[k], f1[k], 1e-12) << nin << " " << k;
  }
}

TEST(Warping, DesignMatrices) {
  const uint32_t ccord = 6, rows = 5;
  std::vector<double> cm(rows * (ccord + 1)), sm(rows * (ccord + 1)), cl(rows * (ccord + 1));
  ASSERT_EQ(ccmatrixcreate(ccord, rows, 100, nullptr, kFs, 0.0, cm.data(), sm.data()), 0);
  for (uint32_t i = 0; i < rows; ++i) {
    EXPECT_EQ(cm[i * 7], 1.0);
    EXPECT_EQ(sm[i * 7], 0.0);
    for (uint32_t k = 1; k <= ccord; ++k) {
      EXPECT_NEAR(cm[i * 7 + k], 2 * std::cos(k * 2 * M_PI * (i + 1) * 100 / kFs), 1e-13);
      EXPECT_NEAR(sm[i * 7 + k], -2 * std::sin(k * 2 * M_PI * (i + 1) * 100 / kFs), 1e-13);
    }
  }
  const std::vector<double> freqs{130, 260, 390, 520, 650};
  ASSERT_EQ(ccmatrixcreate(ccord, rows, 130, nullptr, kFs, 0.42, cm.data(), nullptr), 0);
  ASSERT_EQ(ccmatrixcreate(ccord, rows, 0, freqs.data(), kFs, 0.42, cl.data(), nullptr), 0);
  for (size_t k = 0; k < cm.size(); ++k) EXPECT_NEAR(cl[k], cm[k], 1e-12);
  EXPECT_EQ(ccmatrixcreate(ccord, rows, 130, nullptr, kFs, 0.42, nullptr, sm.data()), -1);
}

TEST(Warping, SpectralConversionRecoversAWarpedCepstrum) {
  // A smooth warped cepstrum, its envelope sampled on a linear 1024-point grid, converted
  // back: the same coefficients up to the truncation of the warping.
  const std::vector<double> c{-4.0, 0.8, -0.4, 0.3, -0.1, 0.05, 0.02, -0.01};
  const uint32_t N = 1024, ccord = 7;
  for (double alpha : {0.0, 0.42}) {
    std::vector<double> scratch(2 * N), frame(ccord + 1), work(ccord + 1);
    for (uint32_t k = 0; k <= N / 2; ++k) scratch[k] = envelope(c, k * kFs / N, alpha);
    for (uint32_t k = 1; k < N / 2; ++k) scratch[N - k] = scratch[k];
    ASSERT_EQ(logspec2cc(scratch.data(), N, N / 2, frame.data(), ccord, alpha, work.data()), 0);
    for (uint32_t k = 0; k <= ccord; ++k)
      EXPECT_NEAR(frame[k], c[k], 1e-3) << "alpha " << alpha << " k " << k;
  }
}

// Envelopes on an FFT grid: each bin against the direct evaluation, and back to the
// cepstrum: a warped cepstrum of order 24 is recovered from its own envelope.
TEST(Warping, EnvelopeOnAnFftGridAndBack) {
  std::mt19937 rng(17);
  std::normal_distribution<double> g(0, 0.2);
  const uint32_t ccord = 24, nframes = 3, N = 1024, bins = N / 2 + 1;
  std::vector<double> cc(nframes * (ccord + 1));
  for (size_t i = 0; i < cc.size(); ++i) cc[i] = g(rng) / (1 + i % (ccord + 1));
  std::vector<double> env(nframes * bins), back(cc.size());
  ASSERT_EQ(cc2logenvelope(cc.data(), ccord, nframes, kFs, 0.42, N, env.data()), 0);
  for (uint32_t t = 0; t < nframes; ++t) {
    const std::vector<double> frame(&cc[t * (ccord + 1)], &cc[(t + 1) * (ccord + 1)]);
    for (uint32_t k = 0; k < bins; k += 37)
      EXPECT_NEAR(env[t * bins + k], envelope(frame, k * kFs / N, 0.42), 1e-12) << t << " " << k;
  }
  ASSERT_EQ(logenvelope2cc(env.data(), nframes, N, 0.42, ccord, back.data()), 0);
  double worst = 0;
  for (size_t i = 0; i < cc.size(); ++i) worst = std::max(worst, std::fabs(back[i] - cc[i]));
  EXPECT_LT(worst, 1e-12) << worst;  // measured 3e-16
  EXPECT_EQ(cc2logenvelope(cc.data(), ccord, nframes, kFs, 1.0, N, env.data()), -1);
  EXPECT_EQ(logenvelope2cc(env.data(), nframes, 1000, 0.42, ccord, back.data()), -1);
}

TEST(Warping, RegularisedHarmonicFit) {
  // Every harmonic on one envelope value: c0 is that value, the rest near 0.
  const double f0 = 150, value = -5.5;
  const uint32_t n = hanoharms(kFs, kFs, f0), ccord = 39;
  std::vector<double> y(n, value), frame(ccord + 1), work(harmfitworksize(ccord));
  ASSERT_EQ(harmfit2cc(y.data(), n, f0, nullptr, kFs, 0.42, ccord, frame.data(), work.data()), 0);
  EXPECT_NEAR(frame[0], value, 1e-6);
  for (uint32_t k = 1; k <= ccord; ++k) EXPECT_NEAR(frame[k], 0.0, 1e-6) << k;
  // A smooth envelope sampled at the harmonics is reproduced there (the penalty is small).
  const std::vector<double> c{-4.0, 0.6, -0.3, 0.2, -0.1};
  for (uint32_t i = 0; i < n; ++i) y[i] = envelope(c, (i + 1) * f0, 0.42);
  ASSERT_EQ(harmfit2cc(y.data(), n, f0, nullptr, kFs, 0.42, ccord, frame.data(), work.data()), 0);
  for (uint32_t i = 0; i < n; ++i)
    EXPECT_NEAR(envelope(frame, (i + 1) * f0, 0.42), y[i], 0.02) << i;
}

// The fit built from power sums and solved by one Cholesky factorisation against the
// textbook route (the full cosine matrix, then solveleastsquares forming (M'M + D)^-1) on
// the harmonic amplitudes of real speech, at the harmonics and at measured frequencies:
// the cepstra agree to 1e-9.
TEST(Warping, HarmonicFitEqualsTheNormalEquationSolveOnSpeech) {
  std::vector<double> x;
  const uint32_t nx = wavreadm1616(std::string(ZUB_TEST_DATA_DIR) + "/librivox_0880.wav", x);
  ASSERT_GT(nx, 0u);
  const uint32_t nframes = getnumanalysisframes(nx, 80, 0);
  std::vector<double> f0(nframes);
  ASSERT_EQ(getpitch(x.data(), nx, kFs, 80, 0, nframes, 60, 500, f0.data()), 0);
  hamemptr mem = hameminitialize(kFs, kFs, 60);
  const uint32_t nmax = hanoharms(kFs, kFs, 60);
  std::vector<double> amps(nmax), y(nmax), freqs(nmax), M, ref, fast, work;
  int compared = 0;
  for (uint32_t ccord : {0u, 24u, 39u}) {
    const uint32_t cols = ccord + 1;
    ref.assign(cols, 0.0);
    fast.assign(cols, 0.0);
    work.assign(harmfitworksize(ccord), 0.0);
    for (uint32_t i = 0; i < nframes; i += 5) {
      if (f0[i] <= 0) continue;
      const uint32_t n = hanoharms(kFs, kFs, f0[i]);
      ASSERT_EQ(getharmonics(x.data(), nx, kFs, i * 80, f0[i], n, amps.data(), nullptr, mem.get()),
                0);
      for (uint32_t k = 0; k < n; ++k) {
        y[k] = std::log(amps[k] * 0.5 / std::sqrt(f0[i]));
        freqs[k] = (k + 1) * f0[i] * (1.0 + 0.002 * std::sin(k));  // slightly inharmonic
      }
      for (const double* list : std::initializer_list<const double*>{nullptr, freqs.data()}) {
        M.assign(static_cast<size_t>(n) * cols, 0.0);
        ccmatrixcreate(ccord, n, f0[i], list, kFs, 0.42, M.data(), nullptr);
        ASSERT_EQ(solveleastsquares(M.data(), y.data(), ref.data(), n, cols, 1, nullptr, 1), 0);
        ASSERT_EQ(harmfit2cc(y.data(), n, f0[i], list, kFs, 0.42, ccord, fast.data(), work.data()),
                  0);
        for (uint32_t k = 0; k <= ccord; ++k)
          EXPECT_NEAR(fast[k], ref[k], 1e-9) << "frame " << i << " order " << k;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 300);
}

}  // namespace

namespace {

// --- Whole-signal analysis ------------------------------------------------------------------

// Log amplitude envelope (natural log, envelope units) with four formants: the magnitude of
// a cascade of second-order resonances, flattened to a -6 dB/octave tilt.
double formantenvelope(double f) {
  const double formants[4][2] = {{600, 200}, {1400, 250}, {2600, 300}, {3600, 350}};
  double v = -6.0 - 0.3 * std::log(1.0 + f / 400.0);
  for (const auto& fm : formants) {
    const double F = fm[0], B = fm[1];
    const std::complex<double> s(0, f), p(-B / 2, F), q(-B / 2, -F);
    v += std::log(std::abs(p * q / ((s - p) * (s - q))));
  }
  return v;
}

std::vector<double> voicedsignal(double f0, uint32_t n) {
  std::vector<double> x(n, 0.0);
  for (int k = 1; k * f0 < kFs / 2; ++k) {
    const double A = 2 * std::sqrt(f0) * std::exp(formantenvelope(k * f0));
    for (uint32_t i = 0; i < n; ++i)
      x[i] += A * std::cos(2 * M_PI * k * f0 * i / kFs + 0.7 * k * k);
  }
  return x;
}

// RMS difference in dB between a frame's envelope and the formant envelope over
// 100 Hz .. 7.9 kHz.
double envelopeerrordb(const double* frame, uint32_t ccord, double alpha) {
  const std::vector<double> c(frame, frame + ccord + 1);
  double sum = 0;
  int count = 0;
  for (double f = 100; f <= 7900; f += 25, ++count) {
    const double d = (envelope(c, f, alpha) - formantenvelope(f)) * 20 / std::log(10.0);
    sum += d * d;
  }
  return std::sqrt(sum / count);
}

// Harmonics exactly on a four-formant envelope (f0 = 120 Hz, 66 harmonics), analysed at
// 40 coefficients and alpha 0.42. Measured RMS errors over 0.1-7.9 kHz: 0.20 dB for method
// 0, 0.10 dB for methods 1 and 2 (the fit's smoothness penalty), 5.3 and 4.6 dB for the
// window-based methods 3 and 4, whose windows smear the formant peaks; the bounds catch
// a broken method, not the last tenth of a decibel.
TEST(CepstralAnalysis, HarmonicMethodsRecoverAKnownEnvelope) {
  const double f0 = 120;
  const uint32_t n = 8000, ccord = 39, nframes = 11, lframe = 80, first = 3600;
  const auto x = voicedsignal(f0, n);
  std::vector<double> f0s(nframes, f0), out(nframes * (ccord + 1));
  struct Case {
    uint8_t method;
    double bound;
  };
  for (const Case& c : {Case{0, 0.5}, Case{1, 0.3}, Case{2, 0.3}, Case{3, 7.0}, Case{4, 7.0}}) {
    ASSERT_EQ(waveform2cc(x.data(), n, kFs, lframe, first, nframes, f0s.data(), ccord, out.data(),
                          0.42, c.method),
              0);
    for (uint32_t i = 0; i < nframes; ++i) {
      const double err = envelopeerrordb(out.data() + i * (ccord + 1), ccord, 0.42);
      EXPECT_LT(err, c.bound) << "method " << int(c.method) << " frame " << i;
    }
  }
}

TEST(CepstralAnalysis, UnvoicedTrackGivesTheSameStreamWithEveryMethod) {
  std::mt19937 rng(8);
  std::normal_distribution<double> g(0, 0.05);
  std::vector<double> x(6000);
  for (double& v : x) v = g(rng);
  const uint32_t nframes = 75, ccord = 24;
  std::vector<double> f0(nframes, 0.0), ref(nframes * (ccord + 1)), out(ref.size());
  ASSERT_EQ(waveform2cc(x.data(), 6000, kFs, 80, 0, nframes, f0.data(), ccord, ref.data(), 0.42, 0),
            0);
  for (uint8_t m : {1, 2, 3, 4, 7}) {
    ASSERT_EQ(
        waveform2cc(x.data(), 6000, kFs, 80, 0, nframes, f0.data(), ccord, out.data(), 0.42, m), 0);
    EXPECT_EQ(out, ref) << int(m);
  }
  for (double v : ref) EXPECT_TRUE(std::isfinite(v));
  // The noise path of a silent frame: the floor level, flat.
  std::vector<double> zeros(6000, 0.0);
  ASSERT_EQ(
      waveform2cc(zeros.data(), 6000, kFs, 80, 0, nframes, f0.data(), ccord, out.data(), 0.42, 1),
      0);
  EXPECT_NEAR(out[0], 0.5 * std::log(1.0000000000000002e-10 / kFs), 1e-9);
  for (uint32_t k = 1; k <= ccord; ++k) EXPECT_NEAR(out[k], 0.0, 1e-9);
}

TEST(CepstralAnalysis, SilentVoicedFramesFallBackAndBadCallsFail) {
  // Voiced frames of digital silence: the harmonic estimators refuse them and every
  // harmonic method writes the noise-path frame.
  std::vector<double> zeros(4000, 0.0);
  const uint32_t nframes = 40, ccord = 19;
  std::vector<double> voiced(nframes, 140.0), unvoiced(nframes, 0.0), a(nframes * 20),
      b(nframes * 20);
  ASSERT_EQ(waveform2cc(zeros.data(), 4000, kFs, 80, 0, nframes, unvoiced.data(), ccord, a.data(),
                        0.42, 0),
            0);
  for (uint8_t m : {0, 1, 2}) {
    ASSERT_EQ(waveform2cc(zeros.data(), 4000, kFs, 80, 0, nframes, voiced.data(), ccord, b.data(),
                          0.42, m),
              0);
    EXPECT_EQ(a, b) << int(m);
  }
  std::vector<double> keep(nframes * 20, 3.0);
  EXPECT_EQ(waveform2cc(zeros.data(), 4000, kFs, 80, 0, nframes, voiced.data(), ccord, keep.data(),
                        1.0, 1),
            -1);
  EXPECT_EQ(waveform2cc(zeros.data(), 3000, kFs, 80, 0, nframes, voiced.data(), ccord, keep.data(),
                        0.42, 1),
            -1);
  EXPECT_EQ(keep, std::vector<double>(nframes * 20, 3.0));
  EXPECT_EQ(getccsize(100, 39), 4000u);
  EXPECT_EQ(getnumframes(16000, 80, 0), 200);
}

}  // namespace

namespace {

// --- Synthesis
// ------------------------------------------------------------------------------------

double gaindb(double f, double fv) {  // the noise gain law, written out
  const double lo = -32, mid = -20, h = 0.8 * fv;
  return f < h ? lo + (mid - lo) * f / h : mid * (1 - (f - h) / (fv - h));
}

TEST(Synthesis, NoiseShapingAndComplementaryHarmonics) {
  std::vector<double> env(79, 0.0);
  applyhpfilterlog(79, 100, env.data(), 2000);
  for (int i = 0; i < 79; ++i) {
    const double f = (i + 1) * 100.0;
    EXPECT_NEAR(env[i] * 20 / std::log(10.0), f < 2000 ? gaindb(f, 2000) : 0.0, 1e-9) << f;
  }
  std::vector<double> amps(30, 1.0);
  applyantihpfilter(30, 150, amps.data(), 2000);
  for (int i = 0; i < 30; ++i) {
    const double f = (i + 1) * 150.0;
    const double noise = f < 2000 ? std::pow(10.0, gaindb(f, 2000) / 20) : 0.0;
    if (f < 2000) {
      EXPECT_NEAR(amps[i] * amps[i] + noise * noise, 1.0, 1e-12) << f;  // power-complementary
    } else {
      EXPECT_EQ(amps[i], 1.0);
    }
  }
  std::vector<double> ph(50, 0.0);
  applyexcphase(50, 160, kFs, ph.data());
  for (int k = 1; k <= 50; ++k) {
    // Twice the phase of the all-pass of factor 0.95, minus pi: fwarp with alpha 0.95.
    const double w = 2 * M_PI * k * 160 / kFs;
    EXPECT_NEAR(std::remainder(ph[k - 1] - (2 * fwarp(w, 0.95) - M_PI), 2 * M_PI), 0.0, 1e-9) << k;
  }
  EXPECT_EQ(getwaveformlength(80, 100), 8081u);
}

// A constant flat envelope (c0 only), a steady f0.
struct Streams {
  std::vector<double> f0, cc;
};
Streams steady(uint32_t nframes, uint32_t ccord, double f0, double c0) {
  Streams s{std::vector<double>(nframes, f0), std::vector<double>(nframes * (ccord + 1), 0.0)};
  for (uint32_t t = 0; t < nframes; ++t) s.cc[t * (ccord + 1)] = c0;
  return s;
}

TEST(Synthesis, RepeatableAndOnTheFrameGrid) {
  const uint32_t nframes = 100, ccord = 9, shift = 80;
  Streams s = steady(nframes, ccord, 125.0, -6.0);
  const uint32_t n = getwaveformlength(shift, nframes);
  std::vector<double> a(n, 7.0), b(n, 3.0);
  ASSERT_EQ(
      cc2waveform(a.data(), n, kFs, shift, nframes, s.f0.data(), nullptr, ccord, s.cc.data(), 0.42),
      0);
  ASSERT_EQ(
      cc2waveform(b.data(), n, kFs, shift, nframes, s.f0.data(), nullptr, ccord, s.cc.data(), 0.42),
      0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0], 0.0);
  EXPECT_EQ(a[n - 1], 0.0);
  for (double v : a) EXPECT_TRUE(std::isfinite(v));
  // Every voiced frame has the file's only c0 level: fv is decided as 4500 Hz, finite.
  // The harmonics at 125 Hz dominate: the output's autocorrelation peaks at 128 samples.
  double r0 = 0, r128 = 0;
  for (uint32_t i = 2000; i + 128 < 6000; ++i) {
    r0 += a[i] * a[i];
    r128 += a[i] * a[i + 128];
  }
  EXPECT_GT(r128 / r0, 0.5);
  // Too short an output or a zero shift: refused, output untouched.
  std::vector<double> shortout(n - 81, 5.0);
  EXPECT_EQ(cc2waveform(shortout.data(), n - 81, kFs, shift, nframes, s.f0.data(), nullptr, ccord,
                        s.cc.data(), 0.42),
            -1);
  EXPECT_EQ(shortout, std::vector<double>(n - 81, 5.0));
  EXPECT_EQ(
      cc2waveform(a.data(), n, kFs, 0, nframes, s.f0.data(), nullptr, ccord, s.cc.data(), 0.42),
      -1);
}

// Levels follow from the envelope's units alone: a harmonic of amplitude A at f0 lies at
// A/(2 sqrt f0), so a flat envelope c0 holds harmonics of power 2 f0 e^{2 c0} each, fs/(2 f0)
// of them: fs e^{2 c0} in all. The noise of unvoiced frames is offset so that an envelope
// sounds as loud unvoiced as voiced.
TEST(Synthesis, VoicedAndUnvoicedLevelsFollowTheEnvelope) {
  const uint32_t nframes = 400, ccord = 4, shift = 80;
  auto power = [&](double f0, double c0) {
    Streams s = steady(nframes, ccord, f0, c0);
    const std::vector<double> fv(nframes, kFs / 2);  // harmonics over the whole band
    const uint32_t n = getwaveformlength(shift, nframes);
    std::vector<double> out(n);
    EXPECT_EQ(cc2waveform(out.data(), n, kFs, shift, nframes, s.f0.data(), fv.data(), ccord,
                          s.cc.data(), 0.42),
              0);
    double var = 0;
    for (uint32_t i = 1000; i < n - 1000; ++i) var += out[i] * out[i];
    return 10 * std::log10(var / (n - 2000));
  };
  for (double c0 : {-9.0, -7.0}) {
    const double want = 10 * std::log10(kFs * std::exp(2 * c0));
    for (double f0 : {100.0, 200.0, 300.0})
      EXPECT_NEAR(power(f0, c0), want, 0.15) << f0 << " " << c0;  // measured within 0.07 dB
    // Unvoiced: random-phase noise, so a looser bound (measured 0.08 dB off; without the
    // offset it would be 1.7 dB quieter).
    EXPECT_NEAR(power(0.0, c0), want, 0.5) << c0;
  }
}

// Whatever the cepstra hold, the samples the synthesis computes are finite: the gain is
// bounded (a c0 of 800 once made 8080 of 8081 samples non-finite), and NaN or infinite
// values, which the synthesis program refuses anyway, cannot reach the output either.
TEST(Synthesis, EverySampleIsFinite) {
  const uint32_t nframes = 100, ccord = 39, shift = 80;
  const uint32_t n = getwaveformlength(shift, nframes);
  struct Case {
    const char* what;
    double c0, ck;  // every frame: c0, then ck for orders 1..ccord
  };
  for (const Case& c : {Case{"c0 of 800", 800.0, 0.0}, Case{"100 everywhere", 100.0, 100.0},
                        Case{"-100 everywhere", -100.0, -100.0}, Case{"c0 of 1e300", 1e300, 0.0},
                        Case{"NaN", NAN, NAN}, Case{"infinite", INFINITY, -INFINITY},
                        // Found by fuzzing: envelope points of -1e33 next to bounded ones.
                        Case{"3e32 everywhere", 3e32, 3e32}, Case{"-3e32 detail", 0.0, -3e32}}) {
    for (double f0 : {0.0, 120.0}) {
      Streams s = steady(nframes, ccord, f0, c.c0);
      for (uint32_t t = 0; t < nframes; ++t)
        for (uint32_t k = 1; k <= ccord; ++k) s.cc[t * 40 + k] = c.ck;
      const std::vector<double> voicing(nframes, 4000);
      for (const double* fv : {static_cast<const double*>(nullptr), voicing.data()}) {
        std::vector<double> out(n, 0.0);
        ASSERT_EQ(cc2waveform(out.data(), n, kFs, shift, nframes, s.f0.data(), fv, ccord,
                              s.cc.data(), 0.42),
                  0);
        size_t bad = 0;
        for (double v : out) bad += !std::isfinite(v);
        EXPECT_EQ(bad, 0u) << c.what << " f0 " << f0 << (fv ? " with fv" : "");
      }
    }
  }
}

TEST(Synthesis, FrameVoicingRules) {
  // f0 limits 10 .. 1500 Hz and the voicing floor: a frame is voiced exactly when its
  // noise is modulated and harmonics are added, which changes the output.
  const uint32_t nframes = 3, ccord = 4, shift = 80;
  const uint32_t n = getwaveformlength(shift, nframes);
  auto render = [&](double f0, double fv) {
    Streams s = steady(nframes, ccord, f0, -6.0);
    std::vector<double> v(nframes, fv), out(n);
    cc2waveform(out.data(), n, kFs, shift, nframes, s.f0.data(), v.data(), ccord, s.cc.data(),
                0.42);
    return out;
  };
  const auto unvoiced = render(0.0, 4000);
  EXPECT_NE(render(10.0, 4000), unvoiced);
  EXPECT_EQ(render(9.99, 4000), unvoiced);
  EXPECT_NE(render(1500.0, 4000), unvoiced);
  EXPECT_EQ(render(1500.01, 4000), unvoiced);
  EXPECT_EQ(render(1200.0, 1000), unvoiced);           // f0 not below fv
  EXPECT_EQ(render(300.0, 400), render(300.0, 1000));  // fv below 1000 acts as 1000
  EXPECT_EQ(render(NAN, 4000), unvoiced);
  EXPECT_EQ(render(300.0, NAN), unvoiced);
}

// --- Cepstral post-processing ---------------------------------------------------------------

std::vector<double> randomstream(uint32_t nframes, uint32_t ccord, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, 0.3);
  std::vector<double> cc(nframes * (ccord + 1));
  for (double& v : cc) v = g(rng);
  return cc;
}

TEST(PostFilters, LoudnessPostfilterAndDynamicRange) {
  constexpr double kDb = 20 / 2.302585092994046;  // dB per neper
  for (uint32_t ccord : {39u, 120u}) {
    const auto base = randomstream(20, ccord, ccord);
    auto cc = base;
    // Factor 0: bit for bit unchanged.
    applycloudfilt16k042(cc.data(), ccord, 20, 0.0);
    applycpostfilt16k042(cc.data(), ccord, 20, 0.0, nullptr);
    applycdrc16k042(cc.data(), ccord, 20, 0.0);
    EXPECT_EQ(cc, base);
    // Loudness: every envelope is multiplied by one equalisation curve, per unit factor
    // +3 dB over 1-4 kHz, none at 500 Hz and 8 kHz, -3.3 dB at 0 Hz (the curve the table's
    // envelope draws, evaluated directly here at order 99 and at 39).
    for (double factor : {1.0, -2.0}) {
      auto loud = base;
      applycloudfilt16k042(loud.data(), ccord, 20, factor);
      for (uint32_t t : {0u, 19u}) {
        const std::vector<double> a(&base[t * (ccord + 1)], &base[(t + 1) * (ccord + 1)]);
        const std::vector<double> b(&loud[t * (ccord + 1)], &loud[(t + 1) * (ccord + 1)]);
        auto gain = [&](double f) { return kDb * (envelope(b, f, 0.42) - envelope(a, f, 0.42)); };
        for (double f : {1000.0, 2000.0, 3000.0, 4000.0})
          EXPECT_NEAR(gain(f), 3.0 * factor, 0.05 * std::fabs(factor)) << f;
        for (double f : {500.0, 8000.0}) EXPECT_NEAR(gain(f), 0.0, 0.12 * std::fabs(factor)) << f;
        EXPECT_NEAR(gain(0.0), -3.3 * factor, 0.15 * std::fabs(factor));
        EXPECT_GT(gain(100.0) * factor, gain(0.0) * factor);      // rising through the low band
        EXPECT_GT(gain(5000.0) * factor, gain(7000.0) * factor);  // falling above 4 kHz
      }
      if (ccord == 120) {  // orders above the table's 99 are left alone
        EXPECT_EQ(loud[100], base[100]);
        EXPECT_EQ(loud[120], base[120]);
      }
    }
    applycloudfilt16k042(cc.data(), ccord, 20, 1.0);
    applycloudfilt16k042(cc.data(), ccord, 20, -1.0);
    for (size_t i = 0; i < cc.size(); ++i) EXPECT_NEAR(cc[i], base[i], 1e-12);
  }
  // Postfilter on the voiced envelopes of real speech: formant peaks rise against the
  // valleys between 200 Hz and 4 kHz, the range growing by about 1 + w/2 at factor w
  // (median 1.24 at 0.5, 1.51 at 1; the overall tilt, along the reference shape, is kept,
  // so the few frames whose range is mostly tilt gain little); c0 never moves.
  std::vector<double> x;
  const uint32_t nx = wavreadm1616(std::string(ZUB_TEST_DATA_DIR) + "/librivox_0880.wav", x);
  ASSERT_GT(nx, 0u);
  const uint32_t ccord = 39, nframes = getnumanalysisframes(nx, 80, 0);
  std::vector<double> f0(nframes), speech(nframes * 40);
  ASSERT_EQ(getpitch(x.data(), nx, kFs, 80, 0, nframes, 60, 500, f0.data()), 0);
  ASSERT_EQ(
      waveform2cc(x.data(), nx, kFs, 80, 0, nframes, f0.data(), ccord, speech.data(), 0.42, 1), 0);
  auto range = [](const std::vector<double>& c) {
    double hi = -1e300, lo = 1e300;
    for (double f = 200; f <= 4000; f += 20) {
      hi = std::max(hi, envelope(c, f, 0.42));
      lo = std::min(lo, envelope(c, f, 0.42));
    }
    return hi - lo;
  };
  for (auto [factor, low, high] :
       {std::tuple<double, double, double>{0.5, 1.19, 1.29}, {1.0, 1.42, 1.60}}) {
    auto pf = speech;
    applycpostfilt16k042(pf.data(), ccord, nframes, factor, nullptr);
    std::vector<double> growth;
    for (uint32_t t = 0; t < nframes; ++t) {
      if (f0[t] <= 0) continue;
      const std::vector<double> a(&speech[t * 40], &speech[t * 40 + 40]);
      const std::vector<double> b(&pf[t * 40], &pf[t * 40 + 40]);
      EXPECT_EQ(b[0], a[0]);
      growth.push_back(range(b) / range(a));
    }
    ASSERT_GT(growth.size(), 100u);
    std::sort(growth.begin(), growth.end());
    EXPECT_GT(growth[growth.size() / 10], 1 + 0.1 * factor) << factor;  // 1.10, 1.26 measured
    EXPECT_GT(growth[growth.size() / 2], low) << factor;
    EXPECT_LT(growth[growth.size() / 2], high) << factor;
  }
  // Per-frame weights scale the factor, clamped to 0..1.
  const auto base = randomstream(3, ccord, 5);
  for (auto [weight, effective] :
       {std::pair<double, double>{0.0, 0.0}, {0.5, 0.5}, {2.0, 1.0}, {-1.0, 0.0}}) {
    auto weighted = base, plain = base;
    const std::vector<double> weights(3, weight);
    applycpostfilt16k042(weighted.data(), ccord, 3, 0.6, weights.data());
    applycpostfilt16k042(plain.data(), ccord, 3, 0.6 * effective, nullptr);
    for (size_t i = 0; i < base.size(); ++i) EXPECT_NEAR(weighted[i], plain[i], 1e-15) << weight;
  }
  // Dynamic range control: one frame drops by factor 10 dB; a frame 30 dB below the
  // loudest rises by 14 dB times the factor.
  std::vector<double> one(40, 0.0);
  applycdrc16k042(one.data(), ccord, 1, 0.5);
  EXPECT_NEAR(one[0], -0.5 * 10 * std::log(10.0) / 20, 1e-12);
  std::vector<double> two(80, 0.0);
  two[40] = -30.0 / 9.3548;  // level weight of c0 is 9.3548 dB per neper
  const double before = two[40];
  applycdrc16k042(two.data(), ccord, 2, 1.0);
  EXPECT_NEAR(two[0], -10 * std::log(10.0) / 20, 1e-12);
  EXPECT_NEAR(two[40] - before, 14 * std::log(10.0) / 20, 1e-9);
}

}  // namespace

// --- The quasi-harmonic envelope against a dense solution -------------------------------------

// min ||y - A c|| by Householder QR in long double; A [m x p] row-major. A solver of
// another kind than the library's structured ones, in more precision.
std::vector<long double> denseleastsquares(std::vector<long double> A, std::vector<long double> y,
                                           int m, int p) {
  for (int j = 0; j < p; ++j) {
    long double norm = 0;
    for (int i = j; i < m; ++i) norm += A[i * p + j] * A[i * p + j];
    norm = std::sqrt(norm);
    if (norm == 0) continue;
    std::vector<long double> v(m, 0);
    for (int i = j; i < m; ++i) v[i] = A[i * p + j];
    v[j] -= A[j * p + j] > 0 ? -norm : norm;
    long double vv = 0;
    for (int i = j; i < m; ++i) vv += v[i] * v[i];
    if (vv == 0) continue;
    for (int c = j; c < p; ++c) {
      long double d = 0;
      for (int i = j; i < m; ++i) d += v[i] * A[i * p + c];
      d = 2 * d / vv;
      for (int i = j; i < m; ++i) A[i * p + c] -= d * v[i];
    }
    long double d = 0;
    for (int i = j; i < m; ++i) d += v[i] * y[i];
    d = 2 * d / vv;
    for (int i = j; i < m; ++i) y[i] -= d * v[i];
  }
  std::vector<long double> c(p, 0);
  for (int j = p - 1; j >= 0; --j) {
    long double s = y[j];
    for (int k = j + 1; k < p; ++k) s -= A[j * p + k] * c[k];
    c[j] = s / A[j * p + j];
  }
  return c;
}

// The quasi-harmonic path of getsqharmonics written out plainly: a real model of cosines
// and sines (and, for the first fit, their ramps n/fs) weighted by the power-normalised
// Hamming window, fitted by denseleastsquares; the frequencies from the first fit by the
// same rule; amplitudes sqrt(c^2 + s^2) from the second.
void densesqharmonics(const std::vector<double>& x, double fs, uint32_t pos, double f0, uint32_t K,
                      std::vector<double>& amps, std::vector<double>& freqs) {
  auto fit = [&](uint32_t L, const std::vector<double>& theta, bool ramps) {
    const int h = static_cast<int>(L / 2), base = static_cast<int>(2 * K + 1);
    const int p = ramps ? 2 * base : base;
    std::vector<double> w(L);
    winhamming(w.data(), L, 1);
    std::vector<long double> A(static_cast<size_t>(L) * p), y(L);
    for (int t = -h; t <= h; ++t) {
      const int64_t i = static_cast<int64_t>(pos) + t;
      const long double wt = w[t + h];
      y[t + h] = wt * (i >= 0 && i < static_cast<int64_t>(x.size()) ? x[i] : 0.0);
      long double* r = &A[static_cast<size_t>(t + h) * p];
      r[0] = wt;
      for (uint32_t k = 1; k <= K; ++k) {
        r[2 * k - 1] = wt * std::cos(static_cast<long double>(theta[k]) * t);
        r[2 * k] = wt * std::sin(static_cast<long double>(theta[k]) * t);
      }
      if (ramps)
        for (int q = 0; q < base; ++q) r[base + q] = r[q] * t / fs;
    }
    return denseleastsquares(A, y, static_cast<int>(L), p);
  };
  std::vector<double> theta(K + 1);
  for (uint32_t k = 0; k <= K; ++k) theta[k] = 2 * M_PI * k * f0 / fs;
  const auto q = fit(qhaframesize(fs, f0), theta, true);
  const uint32_t base = 2 * K + 1;
  freqs.assign(K, 0.0);
  for (uint32_t k = 1; k <= K; ++k) {
    const long double c = q[2 * k - 1], s = q[2 * k], dc = q[base + 2 * k - 1],
                      ds = q[base + 2 * k];
    const double d = static_cast<double>((dc * s - ds * c) / (2 * M_PI * (c * c + s * s)));
    freqs[k - 1] = std::fabs(d) < f0 / 2 && k * f0 + d < fs / 2 ? k * f0 + d : k * f0;
    theta[k] = 2 * M_PI * freqs[k - 1] / fs;
  }
  const auto a = fit(sqhaframesize(fs, f0), theta, false);
  amps.assign(K, 0.0);
  for (uint32_t k = 1; k <= K; ++k)
    amps[k - 1] = static_cast<double>(std::sqrt(a[2 * k - 1] * a[2 * k - 1] + a[2 * k] * a[2 * k]));
}

std::vector<double> harmoniccepstrum(std::vector<double> amps, const std::vector<double>& freqs,
                                     double f0, double fs) {
  for (double& a : amps) a = std::log(a * 0.5 / std::sqrt(f0));
  std::vector<double> cc(40), work(harmfitworksize(39));
  EXPECT_EQ(harmfit2cc(amps.data(), static_cast<uint32_t>(amps.size()), f0, freqs.data(), fs, 0.42,
                       39, cc.data(), work.data()),
            0);
  return cc;
}

TEST(QuasiHarmonicEnvelope, AgreesWithADenseSolutionNextToNyquist) {
  // The voiced frames of two recordings whose top harmonic lies within 4 Hz of fs/2, and
  // every 64th of the others (ZUB_EVERY_FRAME=1: every voiced frame of the three
  // recordings, some minutes): the structured solvers and the dense one give cepstra
  // within 1e-6. With the top harmonic kept next to fs/2 (hanoharms), as before, they do
  // not: up to 0.08 apart.
  const std::string data = ZUB_TEST_DATA_DIR;
  const bool every = std::getenv("ZUB_EVERY_FRAME") != nullptr;
  std::vector<const char*> names = {"cards_001.wav", "librivox_0930.wav"};
  if (every) names.push_back("librivox_0880.wav");
  double stable = 0, kept = 0;
  uint32_t checked = 0, dropped = 0;
  auto difference = [](const std::vector<double>& x, uint32_t i, double f0, uint32_t K,
                       hamem* mem) {
    std::vector<double> a(K), fr(K), da, dfr;
    EXPECT_EQ(getsqharmonics(x.data(), static_cast<uint32_t>(x.size()), 16000, i * 80, f0, K,
                             a.data(), nullptr, fr.data(), mem),
              0);
    densesqharmonics(x, 16000, i * 80, f0, K, da, dfr);
    const auto c1 = harmoniccepstrum(a, fr, f0, 16000), c2 = harmoniccepstrum(da, dfr, f0, 16000);
    double d = 0;
    for (size_t k = 0; k < c1.size(); ++k) d = std::max(d, std::fabs(c1[k] - c2[k]));
    return d;
  };
  for (const char* name : names) {
    std::vector<double> x;
    const uint32_t n = wavreadm1616(data + "/" + name, x);
    ASSERT_GT(n, 0u);
    const uint32_t frames = static_cast<uint32_t>(getnumanalysisframes(n, 80, 0));
    std::vector<double> f0(frames);
    ASSERT_EQ(getpitch(x.data(), n, 16000, 80, 0, frames, 60, 500, f0.data()), 0);
    hamemptr mem = sqhameminitialize(16000, 16000, 60);
    uint32_t voiced = 0;
    for (uint32_t i = 0; i < frames; ++i) {
      if (!(f0[i] > 0)) continue;
      const uint32_t all = hanoharms(16000, 16000, f0[i]), fitted = sqhastableharms(16000, f0[i]);
      const bool near = 8000 - all * f0[i] < 4;
      if (!every && !near && voiced++ % 64 != 0) continue;
      stable = std::max(stable, difference(x, i, f0[i], fitted, mem.get()));
      ++checked;
      if (fitted != all) {
        ++dropped;
        kept = std::max(kept, difference(x, i, f0[i], all, mem.get()));
      }
    }
  }
  EXPECT_GT(checked, 20u);
  EXPECT_GT(dropped, 5u);  // frames with a top harmonic next to fs/2 are in the set
  EXPECT_LT(stable, 1e-6);
  EXPECT_GT(kept, 1e-5);
}

// Synthesis as the frames come gives cc2waveform's samples bit for bit, each as soon as no
// later frame reaches it (after frame t, those before its centre), on streams that visit
// every branch: voiced and unvoiced frames, f0 above its fv, a level reference at another
// warping, whole and fractional shifts.
TEST(Synthesis, StreamGivesTheBatchSamplesAsTheFramesCome) {
  const uint32_t nframes = 160, ccord = 24;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> f0(nframes), fv(nframes), ref(nframes), cc(nframes * (ccord + 1));
  double pitch = 140.0;
  for (uint32_t t = 0; t < nframes; ++t) {
    pitch *= 1.0 + 0.04 * (u(rng) - 0.5);
    f0[t] = (t / 20) % 3 == 2 ? 0.0 : pitch;  // unvoiced stretches
    fv[t] = t % 17 == 5 ? 0.5 * pitch : 1500.0 + 5000.0 * u(rng);  // some below f0
    ref[t] = f0[t] > 0.0 ? f0[t] * (0.8 + 0.4 * u(rng)) : 0.0;
    for (uint32_t k = 0; k <= ccord; ++k)
      cc[t * (ccord + 1) + k] = k == 0 ? -5.0 + u(rng) : (u(rng) - 0.5) / (k + 1);
  }
  for (const double shift : {80.0, 220.5}) {
    for (const bool withreference : {false, true}) {
      SCOPED_TRACE(testing::Message() << "shift " << shift << ", reference " << withreference);
      levelreference keep;
      keep.f0 = ref.data();
      keep.alpha = 0.5;
      const levelreference* k = withreference ? &keep : nullptr;
      const uint32_t n = getwaveformlength(shift, nframes);
      std::vector<double> batch(n);
      ASSERT_EQ(cc2waveform(batch.data(), n, kFs, shift, nframes, f0.data(), fv.data(), ccord,
                            cc.data(), 0.42, nullptr, k),
                0);
      ccsynthesisstream stream;
      ASSERT_TRUE(stream.open(kFs, shift, ccord, 0.42, k));
      std::vector<double> streamed;
      for (uint32_t t = 0; t < nframes; ++t) {
        ASSERT_TRUE(stream.push(f0[t], fv[t], cc.data() + t * (ccord + 1),
                                withreference ? ref.data() + t : nullptr, streamed));
        // Given so far: every sample before frame t's centre, the sample nearest
        // (t + 1) shift.
        ASSERT_EQ(streamed.size(), static_cast<size_t>(std::floor((t + 1) * shift + 0.5)));
      }
      stream.finish(streamed);
      ASSERT_EQ(streamed.size(), batch.size());
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(streamed[i], batch[i]) << i;
    }
  }
}
