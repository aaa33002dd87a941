#include "ccanalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "harmonicanalysis.h"
#include "spectralanalysis.h"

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
    for (uint32_t k = 0; k <= ccord; ++k) EXPECT_NEAR(frame[k], c[k], 1e-3) << "alpha " << alpha << " k " << k;
  }
}

TEST(Warping, RegularisedHarmonicFit) {
  // Every harmonic on one envelope value: c0 is that value, the rest near 0.
  const double f0 = 150, value = -5.5;
  const uint32_t n = hanoharms(kFs, kFs, f0), ccord = 39;
  std::vector<double> y(n, value), frame(ccord + 1), work(n * (ccord + 1) + (ccord + 1) * (2 * ccord + 3));
  ASSERT_EQ(harmfit2cc(y.data(), n, f0, nullptr, kFs, 0.42, ccord, frame.data(), work.data()), 0);
  EXPECT_NEAR(frame[0], value, 1e-6);
  for (uint32_t k = 1; k <= ccord; ++k) EXPECT_NEAR(frame[k], 0.0, 1e-6) << k;
  // A smooth envelope sampled at the harmonics is reproduced there (the penalty is small).
  const std::vector<double> c{-4.0, 0.6, -0.3, 0.2, -0.1};
  for (uint32_t i = 0; i < n; ++i) y[i] = envelope(c, (i + 1) * f0, 0.42);
  ASSERT_EQ(harmfit2cc(y.data(), n, f0, nullptr, kFs, 0.42, ccord, frame.data(), work.data()), 0);
  for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(envelope(frame, (i + 1) * f0, 0.42), y[i], 0.02) << i;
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
    for (uint32_t i = 0; i < n; ++i) x[i] += A * std::cos(2 * M_PI * k * f0 * i / kFs + 0.7 * k * k);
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
    ASSERT_EQ(waveform2cc(x.data(), n, kFs, lframe, first, nframes, f0s.data(), ccord, out.data(), 0.42, c.method), 0);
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
  ASSERT_EQ(waveform2cc(x.data(), 6000, kFs, 80, 0, nframes, f0.data(), ccord, ref.data(), 0.42, 0), 0);
  for (uint8_t m : {1, 2, 3, 4, 7}) {
    ASSERT_EQ(waveform2cc(x.data(), 6000, kFs, 80, 0, nframes, f0.data(), ccord, out.data(), 0.42, m), 0);
    EXPECT_EQ(out, ref) << int(m);
  }
  for (double v : ref) EXPECT_TRUE(std::isfinite(v));
  // The noise path of a silent frame: the floor level, flat.
  std::vector<double> zeros(6000, 0.0);
  ASSERT_EQ(waveform2cc(zeros.data(), 6000, kFs, 80, 0, nframes, f0.data(), ccord, out.data(), 0.42, 1), 0);
  EXPECT_NEAR(out[0], 0.5 * std::log(1.0000000000000002e-10 / kFs), 1e-9);
  for (uint32_t k = 1; k <= ccord; ++k) EXPECT_NEAR(out[k], 0.0, 1e-9);
}

TEST(CepstralAnalysis, SilentVoicedFramesFallBackAndBadCallsFail) {
  // Voiced frames of digital silence: the harmonic estimators refuse them and every
  // harmonic method writes the noise-path frame.
  std::vector<double> zeros(4000, 0.0);
  const uint32_t nframes = 40, ccord = 19;
  std::vector<double> voiced(nframes, 140.0), unvoiced(nframes, 0.0), a(nframes * 20), b(nframes * 20);
  ASSERT_EQ(waveform2cc(zeros.data(), 4000, kFs, 80, 0, nframes, unvoiced.data(), ccord, a.data(), 0.42, 0), 0);
  for (uint8_t m : {0, 1, 2}) {
    ASSERT_EQ(waveform2cc(zeros.data(), 4000, kFs, 80, 0, nframes, voiced.data(), ccord, b.data(), 0.42, m), 0);
    EXPECT_EQ(a, b) << int(m);
  }
  std::vector<double> keep(nframes * 20, 3.0);
  EXPECT_EQ(waveform2cc(zeros.data(), 4000, kFs, 80, 0, nframes, voiced.data(), ccord, keep.data(), 1.0, 1), -1);
  EXPECT_EQ(waveform2cc(zeros.data(), 3000, kFs, 80, 0, nframes, voiced.data(), ccord, keep.data(), 0.42, 1), -1);
  EXPECT_EQ(keep, std::vector<double>(nframes * 20, 3.0));
  EXPECT_EQ(getccsize(100, 39), 4000u);
  EXPECT_EQ(getnumframes(16000, 80, 0), 200);
}

}  // namespace
