#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dft.h"
#include "fvanalysis.h"
#include "pitchanalysis.h"
#include "wavm1616io.h"
#include "windowing.h"

using namespace zub;

namespace {

constexpr double kFs = 16000;

// Harmonics of f0 below the cut-off (amplitude 0.05 each, random phases) plus Gaussian
// noise band-limited to [cutoff, fs/2) whose power per hertz equals that of the
// harmonics (A^2/2 per f0 Hz): the same flat envelope, harmonic below, noise above.
std::vector<double> mixedsignal(double f0, double cutoff, uint32_t n, unsigned seed,
                                double noisegain = 1.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> phase(0, 2 * M_PI);
  std::normal_distribution<double> gauss;
  const double A = 0.05;
  std::vector<double> x(n, 0.0);
  for (int k = 1; k * f0 < cutoff; ++k) {
    const double ph = phase(rng);
    for (uint32_t i = 0; i < n; ++i) x[i] += A * std::cos(2 * M_PI * k * f0 * i / kFs + ph);
  }
  if (cutoff < kFs / 2) {
    const int N = static_cast<int>(getwinlengthceilpot2(n));
    std::vector<double> re(N), im(N, 0.0);
    for (int i = 0; i < N; ++i) re[i] = gauss(rng);
    fftr(N, re.data(), im.data());
    for (int k = 0; k < N; ++k) {
      const double f = std::min(k, N - k) * kFs / N;
      if (f < cutoff) re[k] = im[k] = 0.0;
    }
    ifftr(N, re.data(), im.data());
    // Unit-variance white noise has a one-sided density of 1/(fs/2) per Hz.
    const double scale = noisegain * A * std::sqrt(kFs / (4 * f0)) / N;
    for (uint32_t i = 0; i < n; ++i) x[i] += scale * re[i];
  }
  return x;
}

std::vector<double> fvtrack(const std::vector<double>& x, double f0) {
  const uint32_t nframes = getnumanalysisframes(x.size(), 80, 0);
  std::vector<double> f0s(nframes, f0), fv(nframes, -1.0);
  EXPECT_EQ(getfvoicing(x.data(), x.size(), kFs, 80, 0, nframes, f0s.data(), fv.data()), 0);
  return fv;
}

double interiormedian(std::vector<double> v) {
  v.erase(v.begin(), v.begin() + 10);
  v.resize(v.size() - 10);
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Measured medians over the interior frames (5 seeds each): 1 to 3 harmonics above the
// cut-off, e.g. f0 100: 2102-2203 for 2 kHz, 6102-6203 for 6 kHz; f0 170: 2383-2712 and
// 6439-6649; f0 250: 2194-2284 and 6053-6260. Noise peaks next to the boundary pass for
// sinusoids now and then, so the estimate errs upwards; the bound says so.
TEST(Fv, HarmonicsBelowNoiseAboveGiveTheCutoff) {
  for (double f0 : {100.0, 170.0, 250.0}) {
    for (double cutoff : {2000.0, 3000.0, 4500.0, 6000.0}) {
      const unsigned seed = static_cast<unsigned>(f0 + cutoff);
      SCOPED_TRACE(testing::Message() << "f0 " << f0 << " cutoff " << cutoff << " seed " << seed);
      const auto fv = fvtrack(mixedsignal(f0, cutoff, 8000, seed), f0);
      const double got = interiormedian(fv);
      EXPECT_GE(got, cutoff - f0);
      EXPECT_LE(got, cutoff + 1000.0);
    }
  }
}

TEST(Fv, PureHarmonicsReachTheTopAndNoiseStaysLow) {
  for (double f0 : {100.0, 200.0}) {
    SCOPED_TRACE(f0);
    EXPECT_GE(interiormedian(fvtrack(mixedsignal(f0, 8000, 8000, 5), f0)),
              7500.0);  // measured 7800-7900
    EXPECT_LE(interiormedian(fvtrack(mixedsignal(f0, 0.0, 8000, 6), f0)),
              2000.0);  // measured 1200-1600
  }
  // Breathy: the same harmonics with noise 10 dB above their mean level per hertz over the
  // whole band read as clearly less voiced than the clear vowel.
  const double clear = interiormedian(fvtrack(mixedsignal(150, 8000, 8000, 7), 150));
  auto breathy = mixedsignal(150, 8000, 8000, 7);
  const auto noise = mixedsignal(150, 0.0, 8000, 8, std::sqrt(10.0));
  for (size_t i = 0; i < breathy.size(); ++i) breathy[i] += noise[i];
  EXPECT_LT(interiormedian(fvtrack(breathy, 150)), clear - 1000.0);
}

TEST(Fv, UnvoicedSilentAndUnanalysableFrames) {
  const auto x = mixedsignal(120, 8000, 4000, 1);
  const uint32_t nframes = getnumanalysisframes(4000, 80, 0);
  // Alternate voiced and unvoiced stretches, with values a careless reader would size
  // windows from: 1 Hz, 0.001 Hz, NaN, infinities, above Nyquist.
  std::vector<double> f0(nframes, 120.0), fv(nframes, -1.0);
  const double odd[] = {1.0, 1e-3, NAN, INFINITY, -INFINITY, 9000.0, -5.0};
  for (size_t i = 0; i < 7; ++i) f0[14 + 5 * i] = odd[i];  // frames 14 .. 44 of 50
  for (uint32_t i = 0; i < 10; ++i) f0[i] = 0.0;
  ASSERT_EQ(getfvoicing(x.data(), 4000, kFs, 80, 0, nframes, f0.data(), fv.data()), 0);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(fv[i], 0.0) << i;
  for (double v : fv) EXPECT_TRUE(v == 0.0 || (v >= 1000.0 && v < 8000.0)) << v;
  // A frame of zeros, analysed as voiced: 1000 Hz, no NaN.
  std::vector<double> zeros(4000, 0.0);
  std::vector<double> one(nframes, 150.0), out(nframes);
  ASSERT_EQ(getfvoicing(zeros.data(), 4000, kFs, 80, 0, nframes, one.data(), out.data()), 0);
  for (double v : out) EXPECT_EQ(v, 1000.0);
  // Frames beyond the signal are refused.
  EXPECT_EQ(getfvoicing(zeros.data(), 100, kFs, 80, 0, nframes, one.data(), out.data()), -1);
}

// A stationary sinusoid at F through the analysis window, as the analysis frames it.
std::vector<double> windowedsinusoid(double F, double phase, uint32_t L, int N) {
  const uint32_t h = L / 2;
  std::vector<double> buf(2 * N, 0.0);
  buf[0] = 2 * std::cos(phase);
  for (uint32_t j = 1; j <= h; ++j) {
    const double g = 1 + std::cos(j * M_PI / h);
    buf[2 * j] = std::cos(2 * M_PI * F * j / kFs + phase) * g;
    buf[2 * (N - j)] = std::cos(-2 * M_PI * F * j / kFs + phase) * g;
  }
  fftc(N, buf.data());
  return buf;
}

double kernel(double y) {  // reference: the limits at the removable singularities
  if (std::fabs(y) < 1e-12) return 1.0;
  if (std::fabs(std::fabs(y) - M_PI) < 1e-12) return 0.5;
  return std::sin(y) * (1 / y - 0.5 * (1 / (y + M_PI) + 1 / (y - M_PI)));
}

TEST(Slm, ExactKernelPatternScoresOneWithAnyComplexGain) {
  const int N = 2048;
  const uint32_t L = 481;
  for (double F : {1234.5, 3000.0, 4100.0, 6000.0 + 1.0 / 3}) {
    const double alpha = -1.0 * L * F / kFs;
    const double beta = kFs / 4 > F ? -alpha : -1.0 * L - alpha;
    const uint32_t peak = static_cast<uint32_t>(std::lround(F / kFs * N)), w = 6;
    for (std::complex<double> gain : {std::complex<double>(1, 0), {0.3, -2}, {-1e-3, 1e-3}}) {
      std::vector<double> spectrum(2 * N, 0.0);
      for (uint32_t i = peak - w; i <= peak + w; ++i) {
        const double t =
            kernel((i * 1.0 * L / N + alpha) * M_PI) + kernel((i * 1.0 * L / N + beta) * M_PI);
        spectrum[2 * i] = (gain * t).real();
        spectrum[2 * i + 1] = (gain * t).imag();
      }
      EXPECT_NEAR(slm(spectrum.data(), N, kFs, F, L, peak, w), 1.0, 1e-12) << F << " " << gain;
    }
  }
  // Bins that land exactly on the singularities (F a multiple of fs/L at a bin, N = 4L):
  // the kernel takes its limits there, so the pattern still scores exactly 1.
  const uint32_t L2 = 400;
  const int N2 = 1600;
  const double F2 = 40 * kFs / L2;  // y1 = 0 at bin 160, y1 = +-pi at bins 156 and 164
  std::vector<double> spectrum(2 * N2, 0.0);
  for (uint32_t i = 150; i <= 170; ++i) {
    const double t = kernel((i * 0.25 - 40) * M_PI) + kernel((i * 0.25 + 40) * M_PI);
    spectrum[2 * i] = t;
  }
  EXPECT_NEAR(slm(spectrum.data(), N2, kFs, F2, L2, 160, 10), 1.0, 1e-12);
  // A real windowed sinusoid comes close (the analysis window is L-1 samples wide where
  // the kernel assumes L): likeness above 0.99.
  const auto buf = windowedsinusoid(2345.0, 0.7, 481, 2048);
  EXPECT_GT(slm(buf.data(), 2048, kFs, 2345.0, 481,
                static_cast<uint32_t>(std::lround(2345.0 / kFs * 2048)), 6),
            0.99);
}

TEST(Fv, HarmonicPeakRulesOnConstructedSpectra) {
  const int N = 1024;  // bin spacing 15.625 Hz; f0 250 Hz puts harmonic k at bin 16 k
  const double f0 = 250;
  const uint32_t L = 193;
  std::vector<double> spectrum(2 * N, 1.0), freq(64), like(64);
  // Strictly increasing spectrum: no local maximum anywhere, every band falls back to the
  // bin nearest its nominal harmonic.
  std::vector<double> rising(N / 2 + 1);
  for (int j = 0; j <= N / 2; ++j) rising[j] = std::exp(0.001 * j);
  const uint32_t bands =
      fvharmonicpeaks(rising.data(), spectrum.data(), N, kFs, f0, L, freq.data(), like.data());
  ASSERT_EQ(bands, 31u);  // bands centred on 250 .. 7750 Hz
  for (uint32_t k = 0; k < bands; ++k) EXPECT_EQ(freq[k], (k + 1) * f0) << k;

  // Parabolic peaks at every harmonic, level 0 except: harmonic 3 (750 Hz) 20 dB below
  // harmonic 2, harmonic 6 (1500 Hz) 20 dB below harmonic 7; harmonic 10 only 14 dB
  // below harmonic 9 (kept).
  std::vector<double> level(bands + 2, 0.0);
  level[3] = -20 * std::log(10.0) / 10;
  level[6] = -20 * std::log(10.0) / 10;
  level[10] = -14 * std::log(10.0) / 10;
  std::vector<double> peaks(N / 2 + 1);
  for (int j = 0; j <= N / 2; ++j) {
    const int k = (j + 8) / 16;
    const double d = j - 16.0 * k;
    peaks[j] = std::exp(level[k] - 0.05 * d * d - 10.0);  // parabolic in ln power
  }
  fvharmonicpeaks(peaks.data(), spectrum.data(), N, kFs, f0, L, freq.data(), like.data());
  for (uint32_t k = 0; k < bands; ++k) {
    const bool dropped = k + 1 == 3 || k + 1 == 6;
    EXPECT_EQ(freq[k] == 0.0, dropped) << "harmonic " << k + 1;
    if (!dropped) {
      EXPECT_NEAR(freq[k], (k + 1) * f0, 1e-9) << "harmonic " << k + 1;
    }
  }
}

TEST(Fv, SplitChoiceFromProbabilities) {
  // Likeness 1 below 2 kHz and 0 above: the first harmonic at or above 2 kHz is fv.
  std::vector<double> freq, like, split(20);
  for (int k = 1; k <= 20; ++k) {
    freq.push_back(k * 200.0);
    like.push_back(k * 200.0 < 2000 ? 1.0 : 0.0);
  }
  EXPECT_EQ(fvbestsplit(freq.data(), like.data(), 20, split.data()), 2000.0);
  // Every harmonic voiced: no split below 1 kHz counts, none above has probability > 0.
  std::vector<double> f2{500, 800, 1200, 1500}, l2{1, 1, 1, 1};
  EXPECT_EQ(fvbestsplit(f2.data(), l2.data(), 4, split.data()), 1000.0);
  // Dropped harmonics (frequency 0) are skipped; likeness NaN never wins.
  std::vector<double> f3{1000, 0, 1400, 1600}, l3{0.99, 0.5, NAN, 0.1};
  EXPECT_EQ(fvbestsplit(f3.data(), l3.data(), 4, split.data()), 1000.0);
}

TEST(MedianFilter, WindowRulesAndShortTracks) {
  std::vector<double> t{5, 1, 9, 2, 8, 3, 7, 0, 6};
  medianfilt(t.data(), t.size(), 5);
  // Value j = median of input j-2 .. j+2; the first and last two kept.
  EXPECT_EQ(t, (std::vector<double>{5, 1, 5, 3, 7, 3, 6, 0, 6}));
  std::vector<double> z{3000, 0, 0, 0, 3000, 3000, 3000, 0, 3000};
  medianfilt(z.data(), z.size(), 5);
  EXPECT_EQ(z[2], 0.0);     // voiced? no: three zeros of five
  EXPECT_EQ(z[5], 3000.0);  // unvoiced frame 7 is fine, frame 5 keeps its value
  EXPECT_EQ(z[6], 3000.0);  // an unvoiced neighbourhood majority decides
  std::vector<double> u{0, 2000, 0, 2000, 2000, 0, 0};
  medianfilt(u.data(), u.size(), 5);
  EXPECT_EQ(u[2], 2000.0);  // unvoiced frame with three voiced frames around it
  // Shorter than the window: untouched, and nothing outside the track is read (ASan).
  for (uint32_t n = 0; n < 5; ++n) {
    std::vector<double> s(n, 1.0);
    for (uint32_t i = 0; i < n; ++i) s[i] = 10.0 * i;
    const auto before = s;
    medianfilt(s.data(), n, 5);
    EXPECT_EQ(s, before);
  }
  std::vector<double> e{1, 9, 2};
  medianfilt(e.data(), 3, 2);  // q = 2 gives a window of 3
  EXPECT_EQ(e, (std::vector<double>{1, 2, 2}));
}

TEST(WeightedSmoothing, PlausibilityWeights) {
  // Weights: 3000 -> 1, 1000 -> 0.5, 6000 -> 0.5, 9000 -> 0, 0 skipped.
  std::vector<double> t{3000, 1000, 6000, 0, 9000};
  wsmooth(t.data(), 5, 3);
  EXPECT_DOUBLE_EQ(t[0], (3000 + 0.5 * 1000) / 1.5);
  EXPECT_DOUBLE_EQ(t[1], (3000 + 0.5 * 1000 + 0.5 * 6000) / 2.0);
  EXPECT_DOUBLE_EQ(t[2], (0.5 * 1000 + 0.5 * 6000) / 1.0);
  EXPECT_EQ(t[3], 0.0);
  EXPECT_EQ(t[4], 9000.0);  // its only non-zero neighbour weighs 0
  std::vector<double> n{2000, NAN, 2000};
  wsmooth(n.data(), 3, 3);
  EXPECT_EQ(n[0], 2000.0);
  EXPECT_EQ(n[2], 2000.0);
}

TEST(Fv, RealSpeechWithTheTrackersPitch) {
  std::vector<double> x;
  const uint32_t n = wavreadm1616(std::string(ZUB_TEST_DATA_DIR) + "/librivox_0880.wav", x);
  ASSERT_GT(n, 0u);
  const uint32_t nframes = getnumanalysisframes(n, 80, 0);
  std::vector<double> f0(nframes), fv(nframes);
  ASSERT_EQ(getpitch(x.data(), n, kFs, 80, 0, nframes, 60, 500, f0.data()), 0);
  ASSERT_EQ(getfvoicing(x.data(), n, kFs, 80, 0, nframes, f0.data(), fv.data()), 0);
  size_t voiced = 0;
  for (uint32_t i = 2; i + 2 < nframes; ++i) {
    bool allv = true, allu = true;
    for (uint32_t j = i - 2; j <= i + 2; ++j) (f0[j] > 0 ? allu : allv) = false;
    if (allu) {
      EXPECT_EQ(fv[i], 0.0) << i;
    }
    if (allv) {
      EXPECT_GE(fv[i], 1000.0) << i;
      EXPECT_LT(fv[i], 8000.0) << i;
      ++voiced;
    }
  }
  EXPECT_GT(voiced, 200u);
}

}  // namespace

namespace {

// Against Praat's harmonics-to-noise ratio: frames Praat finds clearly periodic (HNR above
// 15 dB) get a higher fv than breathy or noisy voiced frames (below 7 dB). Measured on
// this recording: 2954 Hz against 1807 Hz on average.
TEST(Fv, RealSpeechClearFramesAboveBreathyOnes) {
  const std::string dir = ZUB_TEST_DATA_DIR;
  std::vector<double> x;
  const uint32_t n = wavreadm1616(dir + "/librivox_0930.wav", x);
  ASSERT_GT(n, 0u);
  const uint32_t nframes = getnumanalysisframes(n, 80, 0);
  std::vector<double> f0(nframes), fv(nframes);
  getpitch(x.data(), n, kFs, 80, 0, nframes, 60, 500, f0.data());
  getfvoicing(x.data(), n, kFs, 80, 0, nframes, f0.data(), fv.data());
  std::FILE* f = std::fopen((dir + "/librivox_0930.praat.hnr").c_str(), "r");
  ASSERT_NE(f, nullptr);
  double t, hnr, clear = 0, breathy = 0;
  int nclear = 0, nbreathy = 0;
  while (std::fscanf(f, "%lf %lf", &t, &hnr) == 2) {
    const long k = std::lround(t / 0.005);
    if (k < 0 || k >= static_cast<long>(nframes) || f0[k] == 0 || hnr < -100) continue;
    if (hnr > 15) {
      clear += fv[k];
      ++nclear;
    } else if (hnr < 7) {
      breathy += fv[k];
      ++nbreathy;
    }
  }
  std::fclose(f);
  ASSERT_GT(nclear, 30);
  ASSERT_GT(nbreathy, 30);
  EXPECT_GT(clear / nclear, breathy / nbreathy + 500.0);
}

}  // namespace
