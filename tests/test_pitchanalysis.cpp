#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audiofile.h"
#include "pitchanalysis.h"
#include "pitchtrack.h"
#include "wavm1616io.h"
#include "windowing.h"

using namespace zub;

namespace {

TEST(LogF0, ConversionBothWays) {
  std::vector<double> t{100, 0, -5, NAN, 440};
  f02logf0(t.size(), t.data());
  EXPECT_EQ(t[0], std::log(100.0));
  EXPECT_EQ(t[1], LOGF0_UNVOICED);
  EXPECT_EQ(t[2], LOGF0_UNVOICED);
  EXPECT_EQ(t[3], LOGF0_UNVOICED);
  logf02f0(t.size(), t.data());
  EXPECT_DOUBLE_EQ(t[0], 100.0);
  EXPECT_EQ(t[1], 0.0);
  EXPECT_EQ(t[2], 0.0);
  EXPECT_DOUBLE_EQ(t[4], 440.0);
  std::vector<double> l{-1e10, -9.9e9, -2e10, NAN};
  logf02f0(l.size(), l.data());
  EXPECT_EQ(l, (std::vector<double>{0, 0, 0, 0}));  // -9.9e9 is voiced but exp underflows
}

TEST(LogF0, ShiftDoublesVoicedFramesOnly) {
  std::vector<double> t{100, 0, 250};
  f02logf0(3, t.data());
  shiftlogpitch(3, t.data(), std::log(2.0));
  EXPECT_EQ(t[1], LOGF0_UNVOICED);
  logf02f0(3, t.data());
  EXPECT_NEAR(t[0], 200.0, 1e-12);
  EXPECT_EQ(t[1], 0.0);
  EXPECT_NEAR(t[2], 500.0, 1e-12);
}

TEST(LogF0, RangeScalingAboutTheMean) {
  const std::vector<double> base{std::log(100.0), LOGF0_UNVOICED, std::log(400.0)};
  const double mean = std::log(200.0);  // geometric mean of 100 and 400
  auto t = base;
  scalelogpitchrange(3, t.data(), 0.0);
  EXPECT_NEAR(t[0], mean, 1e-12);
  EXPECT_NEAR(t[2], mean, 1e-12);
  EXPECT_EQ(t[1], LOGF0_UNVOICED);
  t = base;
  scalelogpitchrange(3, t.data(), 2.0);
  EXPECT_NEAR(t[0], mean + 2 * (base[0] - mean), 1e-12);
  EXPECT_NEAR(t[2], mean + 2 * (base[2] - mean), 1e-12);
  t = base;
  scalelogpitchrange(3, t.data(), 1.0);
  EXPECT_EQ(std::memcmp(t.data(), base.data(), 3 * sizeof(double)), 0);
  std::vector<double> silent{LOGF0_UNVOICED, LOGF0_UNVOICED};
  scalelogpitchrange(2, silent.data(), 0.5);
  shiftlogpitch(2, silent.data(), 1.0);
  EXPECT_EQ(silent, (std::vector<double>{LOGF0_UNVOICED, LOGF0_UNVOICED}));
}

}  // namespace

// --- Band filter -------------------------------------------------------------------------------

namespace {

constexpr double kFs = 16000;

// Impulse response of the band filter, from an impulse in the middle of a long signal.
std::vector<double> bandtaps(double fs, uint32_t n = 16384) {
  std::vector<double> x(n, 0.0);
  x[n / 2] = 1.0;
  std::vector<double> y = applyfftfilter(x.data(), n, fs);
  return y;
}

double gaindb(const std::vector<double>& taps, double f, double fs) {
  const size_t c = taps.size() / 2;
  double sum = taps[c];
  for (size_t l = 1; l < c; ++l) sum += 2 * taps[c + l] * std::cos(2 * M_PI * f / fs * l);
  return 20 * std::log10(std::fabs(sum));
}

TEST(BandFilter, RealisedGainsAtSixteenKilohertz) {
  const auto taps = bandtaps(kFs);
  struct Point {
    double hz, db, tol;
  };
  for (const Point& p : {Point{0, -30.3, 0.1}, Point{20, -30.6, 0.1}, Point{50, -6.5, 0.1},
                         Point{1000, 0.0, 0.001}, Point{3000, -0.06, 0.02}, Point{4000, -15, 0.2},
                         Point{5000, -30, 0.3}, Point{6000, -30, 0.3}, Point{8000, -30, 0.3}}) {
    EXPECT_NEAR(gaindb(taps, p.hz, kFs), p.db, p.tol) << p.hz << " Hz";
  }
}

TEST(BandFilter, TapCountFollowsTheTransformSizeRule) {
  // N/2 + 1 taps: N = 2048 at 16 kHz, 1024 at 8 kHz, 4096 at 22.05 kHz (2822 rounded up).
  for (auto [fs, N] : {std::pair<double, int>{16000, 2048}, {8000, 1024}, {22050, 4096}}) {
    const auto y = bandtaps(fs);
    const size_t c = y.size() / 2;
    // Inside the support the taps are of order 1e-6 and more; outside, only the
    // transforms' rounding (order 1e-17) remains.
    double inside = 0, outside = 0;
    for (int l = N / 8; l <= N / 4; ++l)
      inside = std::max({inside, std::fabs(y[c + l]), std::fabs(y[c - l])});
    for (int l = N / 4 + 1; l <= N / 2; ++l)
      outside = std::max({outside, std::fabs(y[c + l]), std::fabs(y[c - l])});
    EXPECT_GT(inside, 1e-7) << fs;
    EXPECT_LT(outside, 1e-14) << fs;
  }
}

TEST(BandFilter, SineComesOutInPhaseAndShortSignalsWork) {
  const uint32_t n = 8000;
  std::vector<double> x(n);
  for (uint32_t i = 0; i < n; ++i) x[i] = std::sin(2 * M_PI * 1000 * i / kFs + 0.3);
  const auto y = applyfftfilter(x.data(), n, kFs);
  ASSERT_EQ(y.size(), n);
  for (uint32_t i = 1024; i < n - 1024; ++i) EXPECT_NEAR(y[i], x[i], 2e-4) << i;

  // Shorter than one block: the same centred convolution with the same taps.
  const auto taps = bandtaps(kFs);
  const size_t c = taps.size() / 2;
  std::mt19937 rng(3);
  std::normal_distribution<double> noise;
  std::vector<double> s(700);
  for (double& v : s) v = noise(rng);
  const auto ys = applyfftfilter(s.data(), s.size(), kFs);
  ASSERT_EQ(ys.size(), s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    double want = 0;
    for (size_t j = 0; j < s.size(); ++j) want += taps[c + i - j] * s[j];
    EXPECT_NEAR(ys[i], want, 1e-12) << i;
  }
}

// --- Tracker -------------------------------------------------------------------------------------

// Harmonics of f0 below 5 kHz with a -6 dB/octave tilt and fixed random phases.
std::vector<double> harmonicsignal(double f0, uint32_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> phase(0, 2 * M_PI);
  std::vector<double> x(n, 0.0);
  for (int k = 1; k * f0 < 5000; ++k) {
    const double ph = phase(rng);
    for (uint32_t i = 0; i < n; ++i) x[i] += 0.3 / k * std::cos(2 * M_PI * k * f0 * i / kFs + ph);
  }
  return x;
}

// Both trackers answer the same cases: the autocorrelation one (0) and the cross-
// correlation one (1).
using Tracker = int (*)(const double*, uint32_t, double, double, uint32_t, uint32_t, double,
                        double, double*, const cancelflag*);
constexpr Tracker kTrackers[] = {getpitch, getpitchnccf};

std::vector<double> track(const std::vector<double>& x, double f0min = 60, double f0max = 500,
                          Tracker tracker = getpitch) {
  const uint32_t n = x.size();
  const uint32_t nframes = getnumanalysisframes(n, 80, 0);
  std::vector<double> f0(nframes, -1.0);
  EXPECT_EQ(tracker(x.data(), n, kFs, 80, 0, nframes, f0min, f0max, f0.data(), nullptr), 0);
  return f0;
}

TEST(PitchTracker, StationaryHarmonicsWithinOnePercent) {
  for (int method = 0; method < 2; ++method)
    for (double f0 : {65.0, 80.0, 100.0, 123.4, 150.0, 200.0, 260.0, 333.0, 400.0, 480.0}) {
      const unsigned seed = static_cast<unsigned>(f0 * 10);
      SCOPED_TRACE(testing::Message() << "f0meth=" << method << " f0=" << f0 << " seed=" << seed);
      const auto x = harmonicsignal(f0, 8000, seed);
      const auto t = track(x, 60, 500, kTrackers[method]);
      // Interior frames: the 801-sample window lies inside the signal.
      for (size_t k = 6; k + 6 < t.size(); ++k) EXPECT_NEAR(t[k], f0, 0.01 * f0) << "frame " << k;
    }
}

TEST(PitchTracker, DigitalSilenceIsUnvoiced) {
  for (int method = 0; method < 2; ++method) {
    SCOPED_TRACE(testing::Message() << "f0meth=" << method);
    // All zero: no candidate anywhere, no NaN.
    const auto zero = track(std::vector<double>(4000, 0.0), 60, 500, kTrackers[method]);
    for (double v : zero) EXPECT_EQ(v, 0.0);
    // Speech-like harmonics, then a second of digital silence.
    auto x = harmonicsignal(120, 8000, 1);
    x.resize(24000, 0.0);
    const auto t = track(x, 60, 500, kTrackers[method]);
    for (size_t k = 0; k < 80; ++k) EXPECT_NEAR(t[k], 120, 1.2) << k;
    for (size_t k = 120; k < t.size(); ++k) EXPECT_EQ(t[k], 0.0) << k;
  }
}

TEST(PitchTracker, GlideFollowedWithoutOctaveErrors) {
  // Exponential glide 80 -> 300 Hz over 1.5 s, harmonics up to 5 kHz.
  const uint32_t n = 24000;
  const double f1 = 80, f2 = 300, dur = n / kFs;
  std::vector<double> x(n, 0.0), inst(n);
  std::vector<double> phase(64, 0.0);
  for (uint32_t i = 0; i < n; ++i) {
    const double f = f1 * std::pow(f2 / f1, i / kFs / dur);
    inst[i] = f;
    for (int k = 1; k < 64 && k * f < 5000; ++k) {
      x[i] += 0.3 / k * std::cos(phase[k]);
      phase[k] += 2 * M_PI * k * f / kFs;
    }
  }
  for (int method = 0; method < 2; ++method) {
    SCOPED_TRACE(testing::Message() << "f0meth=" << method);
    const auto t = track(x, 60, 500, kTrackers[method]);
    for (size_t k = 6; k + 6 < t.size(); ++k) {
      const double truth = inst[k * 80];
      ASSERT_GT(t[k], 0.0) << "frame " << k;
      EXPECT_NEAR(t[k] / truth, 1.0, 0.03) << "frame " << k << " truth " << truth;
    }
  }
}

TEST(PitchTracker, RangeDefaultsAndRefusedParameters) {
  for (int method = 0; method < 2; ++method) {
    SCOPED_TRACE(testing::Message() << "f0meth=" << method);
    const Tracker tracker = kTrackers[method];
    const auto x = harmonicsignal(150, 4000, 9);
    const auto a = track(x, 60, 500, tracker);
    EXPECT_EQ(track(x, 0, 500, tracker), a);   // f0min 0 -> 60
    EXPECT_EQ(track(x, -3, 500, tracker), a);  // negative -> 60
    EXPECT_EQ(track(x, 60, 50, tracker), a);   // f0max below f0min -> 500
    // Voiced values lie in [fs/highest lag, fs/lowest lag].
    for (double v : a) EXPECT_TRUE(v == 0.0 || (v >= 16000.0 / 266 && v <= 500.0)) << v;
    std::vector<double> f0(10, 7.0);
    EXPECT_EQ(tracker(x.data(), 4000, kFs, 80, 0, 10, 1e-6, 500, f0.data(), nullptr), -1);  // absurd window
    EXPECT_EQ(tracker(x.data(), 4000, kFs, 80, 0, 60, 60, 500, f0.data(), nullptr), -1);    // past the end
    EXPECT_EQ(tracker(x.data(), 4000, kFs, 0, 0, 10, 60, 500, f0.data(), nullptr), -1);     // no frame shift
    EXPECT_EQ(tracker(x.data(), 4000, kFs, 80, 0, 10, 8000, 9000, f0.data(), nullptr), -1);  // no lags
    EXPECT_EQ(f0, std::vector<double>(10, 7.0));
  }
}

// A voiced stretch from 0.4 to 0.7 s between stretches of faint noise (-50 dB): the
// cross-correlation tracker's voicing starts and ends within 5 ms (1 frame) of the truth;
// the autocorrelation tracker's window of 50 ms lets it spill over by more (3 frames).
TEST(PitchTracker, CrossCorrelationVoicingEdgesWithinOneFrame) {
  const uint32_t n = 17600;  // 1.1 s
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 0.003);
  auto voiced = harmonicsignal(180, n, 3);
  std::vector<double> x(n);
  for (uint32_t i = 0; i < n; ++i) x[i] = noise(rng) + (i >= 6400 && i < 11200 ? voiced[i] : 0.0);
  const auto edges = [](const std::vector<double>& t) {
    size_t first = t.size(), last = 0;
    for (size_t k = 0; k < t.size(); ++k)
      if (t[k] > 0.0) first = std::min(first, k), last = k;
    return std::pair<size_t, size_t>(first, last);
  };
  const auto [first1, last1] = edges(track(x, 60, 500, getpitchnccf));
  EXPECT_LE(std::max(first1, size_t{80}) - std::min(first1, size_t{80}), 1u);  // truth: frame 80
  EXPECT_LE(std::max(last1, size_t{139}) - std::min(last1, size_t{139}), 1u);  // ... to 139
  const auto [first0, last0] = edges(track(x, 60, 500, getpitch));
  EXPECT_GT(80 - std::min(first0, size_t{80}) + std::max(last0, size_t{139}) - 139, 2u);
}

// Steady noise with a broad resonance at 180 Hz (bandwidth about 200 Hz) over a white
// floor 3 dB weaker, like alsa-utils' Noise.wav: no pitch, yet over 10 ms windows it looks
// periodic often enough that the cross-correlation tracker voiced 9-28 of these 600 frames
// without its long-window check (the autocorrelation tracker 4-14). With it: 0-8, never
// more than the autocorrelation tracker.
TEST(PitchTracker, SteadyLowFrequencyNoiseIsNotVoiced) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss;
    const uint32_t n = 48000;
    const double r = 0.96, c = 2.0 * r * std::cos(2.0 * M_PI * 180.0 / kFs);
    std::vector<double> res(n), x(n);
    double y1 = 0.0, y2 = 0.0, power = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
      res[i] = gauss(rng) + c * y1 - r * r * y2;
      y2 = y1;
      y1 = res[i];
      power += res[i] * res[i];
    }
    const double unit = 1.0 / std::sqrt(power / n);
    for (uint32_t i = 0; i < n; ++i) x[i] = 0.05 * (res[i] * unit + 0.7 * gauss(rng));
    size_t voiced[2] = {0, 0};
    for (int method = 0; method < 2; ++method)
      for (double v : track(x, 60, 500, kTrackers[method])) voiced[method] += v > 0.0;
    EXPECT_LE(voiced[1], 10u);
    EXPECT_LE(voiced[1], voiced[0]);
  }
}

// A voice at 130 Hz for 1.2 s in white noise as strong as the voice (0 dB SNR over the
// voiced stretch), noise alone 0.4 s on each side: over 50 ms a periodic voice in white
// noise correlates at its share of the energy, here 0.5, the run check's floor. The
// cross-correlation tracker keeps at least 95 % of the voiced frames (the truth: frames
// 80 to 319, the noise-only ones at 0 to 79 and 320 to 399; it kept none before the check
// took the noise's share into account) and voices almost none of the noise; nor does it
// voice white noise alone.
TEST(PitchTracker, VoiceInWhiteNoiseAtZeroDecibelsIsKept) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const uint32_t n = 32000;
    const auto voice = harmonicsignal(130, n, seed);
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss;
    double power = 0.0;
    for (uint32_t i = 6400; i < 25600; ++i) power += voice[i] * voice[i];
    const double sigma = std::sqrt(power / 19200);
    std::vector<double> x(n), alone(n);
    for (uint32_t i = 0; i < n; ++i) {
      alone[i] = sigma * gauss(rng);
      x[i] = alone[i] + (i >= 6400 && i < 25600 ? voice[i] : 0.0);
    }
    const auto t = track(x, 60, 500, getpitchnccf);
    size_t kept = 0, falsevoiced = 0;
    for (size_t k = 0; k < t.size(); ++k) {
      const bool truth = k >= 80 && k < 320;
      if (truth && std::fabs(t[k] - 130.0) < 0.2 * 130.0) ++kept;
      if (!truth && t[k] > 0.0) ++falsevoiced;
    }
    EXPECT_GE(kept, 228u);  // 95 % of 240
    EXPECT_LE(falsevoiced, 8u);
    size_t noise = 0;
    for (double v : track(alone, 60, 500, getpitchnccf)) noise += v > 0.0;
    EXPECT_LE(noise, 4u);
  }
}

// A loud low voice (100 Hz, 20 harmonics of one amplitude in phase, so that its peaks are
// 20 times the amplitude) from 0.1 to 0.6 s, then a quiet high voice (400 Hz, 4 harmonics
// a fifth as strong, random phases) from 0.8 to 1.3 s over a faint floor: the high voice
// peaks near 3 % of the low one (-30 dB), where the loudness term called it unvoiced
// whatever its periodicity (0 of its 100 frames voiced), but its energy is 21 dB below,
// and a clearly periodic frame is judged by that. At least 90 % of it is voiced at 400 Hz.
TEST(PitchTracker, QuietClearlyPeriodicHighVoiceAfterALoudLowOneIsVoiced) {
  const uint32_t n = 22400;  // 1.4 s
  std::mt19937 rng(3);
  std::normal_distribution<double> floor(0.0, 1e-5);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
  double phases[4];
  for (double& p : phases) p = phase(rng);
  std::vector<double> x(n);
  for (uint32_t i = 0; i < n; ++i) {
    const double t = i / kFs;
    double v = floor(rng);
    if (t >= 0.1 && t < 0.6)
      for (int k = 1; k <= 20; ++k) v += 0.02 * std::cos(2.0 * M_PI * 100.0 * k * t);
    if (t >= 0.8 && t < 1.3)
      for (int k = 1; k <= 4; ++k) v += 0.004 * std::cos(2.0 * M_PI * 400.0 * k * t + phases[k - 1]);
    x[i] = v;
  }
  const auto f0 = track(x, 60, 500, getpitchnccf);
  size_t high = 0, low = 0;
  for (size_t k = 161; k < 259; ++k) high += std::fabs(f0[k] - 400.0) < 0.2 * 400.0;
  for (size_t k = 21; k < 119; ++k) low += std::fabs(f0[k] - 100.0) < 0.2 * 100.0;
  EXPECT_GE(high, 88u);  // of 98 interior frames
  EXPECT_GE(low, 88u);
}

// A voice at 220 Hz with a competing one 12 dB weaker (each with harmonics to 5 kHz) whose
// period and a multiple of the stronger one's nearly coincide (2 x 1/150 s ~ 3 x 1/220 s):
// the cross-correlation tracker keeps the stronger voice on every interior frame, where
// the autocorrelation tracker takes the common period (73 Hz and 110 Hz).
TEST(PitchTracker, CrossCorrelationKeepsTheStrongerOfTwoVoices) {
  for (double other : {130.0, 150.0}) {
    SCOPED_TRACE(testing::Message() << "other voice " << other << " Hz");
    const uint32_t n = 16000;
    auto x = harmonicsignal(220, n, 11);
    const auto second = harmonicsignal(other, n, 12);
    for (uint32_t i = 0; i < n; ++i) x[i] += std::pow(10.0, -12.0 / 20) * second[i];
    const auto t = track(x, 60, 500, getpitchnccf);
    for (size_t k = 6; k + 6 < t.size(); ++k) EXPECT_NEAR(t[k], 220.0, 2.2) << "frame " << k;
  }
}

TEST(PitchTracker, AutocorrelationIsNTimesCircularAutocorrelation) {
  const int N = 16;
  std::vector<double> x(N), buf(2 * N, 0.0);
  for (int i = 0; i < N; ++i) buf[2 * i] = x[i] = std::sin(0.7 * i) + 0.1 * i;
  autocorrelation(N, buf.data());
  for (int m = 0; m < N; ++m) {
    double r = 0;
    for (int i = 0; i < N; ++i) r += x[i] * x[(i + m) % N];
    EXPECT_NEAR(buf[2 * m], N * r, 1e-10);
    EXPECT_NEAR(buf[2 * m + 1], 0.0, 1e-10);
  }
  // The real-signal route gives the same, for the tracker's own size too.
  for (int n : {2, 16, 1024}) {
    std::vector<double> sig(n), real(n + 2, 0.0), cplxbuf(2 * n, 0.0);
    for (int i = 0; i < n; ++i)
      cplxbuf[2 * i] = real[i] = sig[i] = std::sin(0.7 * i) + 0.1 * (i % 7);
    realautocorrelation(n, real.data());
    autocorrelation(n, cplxbuf.data());
    for (int m = 0; m < n; ++m)
      EXPECT_NEAR(real[m], cplxbuf[2 * m], 1e-12 * cplxbuf[0]) << n << " " << m;
  }
}

// Frames that read every third sample of a 48 kHz signal are the frames of that signal
// subsampled by hand at 16 kHz: the same candidates, so the same track bit for bit, up to
// both ends, where the window runs past the signal (whose length is no multiple of three),
// and whether the samples are held whole or only from where a stream still keeps them.
TEST(PitchTracker, StridedFramesAreTheFramesOfTheSubsampledSignal) {
  EXPECT_EQ(pitchtrack::acfstride(16000), 1u);
  EXPECT_EQ(pitchtrack::acfstride(24000), 1u);
  EXPECT_EQ(pitchtrack::acfstride(32000), 2u);
  EXPECT_EQ(pitchtrack::acfstride(44100), 2u);
  EXPECT_EQ(pitchtrack::acfstride(48000), 3u);
  std::mt19937 rng(48);
  std::normal_distribution<double> noise(0.0, 0.02);
  const uint32_t n = 72002;  // 1.5 s, voiced but for noise alone from 0.5 to 1 s
  std::vector<double> x(n);
  double phase = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    phase += 2 * M_PI * (120.0 + 80.0 * i / n) / 48000.0;
    double v = 0.0;
    for (int k = 1; k <= 12; ++k) v += 0.4 / k * std::cos(k * phase);
    x[i] = (i < 24000 || i >= 48000 ? v : 0.0) + noise(rng);
  }
  // The reference: every third sample, with a window's reach of zeros on both sides, so
  // that its frames never meet an end of the signal.
  pitchtrack::AcfFrames strided, plain;
  ASSERT_EQ(strided.init(48000, 60, 500, 3), 0);
  ASSERT_EQ(plain.init(16000, 60, 500), 0);
  EXPECT_EQ(strided.half(), 3 * plain.half());
  const uint32_t pad = plain.half();
  std::vector<double> sub(pad, 0.0);
  for (uint32_t i = 0; i < n; i += 3) sub.push_back(x[i]);
  const uint32_t subsampled = static_cast<uint32_t>(sub.size()) - pad;
  sub.resize(sub.size() + pad, 0.0);
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::fabs(v));

  const auto nframes = static_cast<uint32_t>(getnumanalysisframes(subsampled, 80, 0));
  pitchtrack::CandidatePath whole, held, reference;
  for (auto* path : {&whole, &held, &reference}) ASSERT_TRUE(path->reserve(nframes, 5, 2.0, nullptr));
  for (uint32_t k = 0; k < nframes; ++k) {
    const uint64_t c = 240ull * k;
    ASSERT_TRUE(strided.frame(x.data(), 0, n, c, peak, whole));
    const uint64_t base = c > strided.half() ? c - strided.half() : 0;
    ASSERT_TRUE(strided.frame(x.data() + base, base, n, c, peak, held));
    ASSERT_TRUE(plain.frame(sub.data(), 0, sub.size(), pad + 80ull * k, peak, reference));
  }
  std::vector<double> a(nframes), b(nframes), r(nframes);
  whole.trace(a.data());
  held.trace(b.data());
  reference.trace(r.data());
  EXPECT_EQ(a, r);
  EXPECT_EQ(b, r);
  const auto voiced = std::count_if(r.begin(), r.end(), [](double f) { return f > 0.0; });
  EXPECT_GT(voiced, 150);           // the voiced second, 200 frames
  EXPECT_LT(voiced, nframes - 80);  // and the noise unvoiced
  EXPECT_GT(r.front(), 0.0);        // both ends voiced: the edges count
  EXPECT_GT(r.back(), 0.0);
}

// --- Island removal
// -------------------------------------------------------------------------------

std::vector<double> runs(std::initializer_list<std::pair<int, double>> parts) {
  std::vector<double> t;
  for (auto [len, v] : parts) t.insert(t.end(), len, v);
  return t;
}

TEST(IslandRemoval, CasesAtSixteenKilohertzAndEightyFrameShift) {
  struct Case {
    const char* what;
    std::vector<double> in, out;
  };
  const std::vector<Case> cases = {
      {"no long run: unchanged however erratic",
       runs({{5, 100}, {2, 0}, {11, 400}, {1, 0}, {3, 70}}),
       runs({{5, 100}, {2, 0}, {11, 400}, {1, 0}, {3, 70}})},
      {"island at 250 between 110s removed", runs({{20, 110}, {3, 0}, {4, 250}, {3, 0}, {20, 110}}),
       runs({{20, 110}, {3, 0}, {4, 0}, {3, 0}, {20, 110}})},
      {"island at 130 stays (ratio 1.18)", runs({{20, 110}, {3, 0}, {4, 130}, {3, 0}, {20, 110}}),
       runs({{20, 110}, {3, 0}, {4, 130}, {3, 0}, {20, 110}})},
      {"one value inside the range keeps it",
       runs({{20, 110}, {2, 0}, {1, 300}, {1, 115}, {1, 300}, {2, 0}, {20, 120}}),
       runs({{20, 110}, {2, 0}, {1, 300}, {1, 115}, {1, 300}, {2, 0}, {20, 120}})},
      {"ratio exactly 1.7 stays", runs({{20, 100}, {1, 0}, {2, 170}, {1, 0}, {20, 100}}),
       runs({{20, 100}, {1, 0}, {2, 170}, {1, 0}, {20, 100}})},
      {"run of 11 removable", runs({{20, 100}, {1, 0}, {11, 300}, {1, 0}, {20, 100}}),
       runs({{20, 100}, {1, 0}, {11, 0}, {1, 0}, {20, 100}})},
      {"run of 12 is long and stays", runs({{20, 100}, {1, 0}, {12, 300}, {1, 0}, {20, 100}}),
       runs({{20, 100}, {1, 0}, {12, 300}, {1, 0}, {20, 100}})},
      {"either side jumping is enough", runs({{20, 100}, {1, 0}, {3, 180}, {1, 0}, {20, 170}}),
       runs({{20, 100}, {1, 0}, {3, 0}, {1, 0}, {20, 170}})},
      {"removal is seen by the next island",
       runs({{20, 100}, {1, 0}, {2, 300}, {1, 0}, {2, 520}, {1, 0}, {20, 100}}),
       runs({{20, 100}, {1, 0}, {2, 0}, {1, 0}, {2, 0}, {1, 0}, {20, 100}})},
      {"island at the start judged by its right side", runs({{3, 400}, {2, 0}, {20, 100}}),
       runs({{3, 0}, {2, 0}, {20, 100}})},
      {"island at the start close to its right side stays", runs({{3, 150}, {2, 0}, {20, 100}}),
       runs({{3, 150}, {2, 0}, {20, 100}})},
      {"island at the end judged by its left side", runs({{20, 100}, {2, 0}, {3, 150}}),
       runs({{20, 100}, {2, 0}, {3, 150}})},
      {"island at the end jumping away removed", runs({{20, 100}, {2, 0}, {3, 40}}),
       runs({{20, 100}, {2, 0}, {3, 0}})},
  };
  for (const Case& c : cases) {
    auto t = c.in;
    EXPECT_EQ(elimislands(t.size(), t.data(), kFs, 80), 0);
    EXPECT_EQ(t, c.out) << c.what;
  }
  std::vector<double> none;
  EXPECT_EQ(elimislands(0, none.data(), kFs, 80), 0);
}

}  // namespace

// --- Real speech
// ------------------------------------------------------------------------------------

namespace {

struct Reference {
  double time, f0;
};

// A recording of tests/data, by name.
std::vector<double> loadrecording(const std::string& name) {
  std::vector<double> x;
  EXPECT_GT(wavreadm1616(std::string(ZUB_TEST_DATA_DIR) + "/" + name + ".wav", x), 0u);
  return x;
}

std::vector<Reference> loadreference(const std::string& path) {
  std::vector<Reference> r;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return r;
  Reference v;
  while (std::fscanf(f, "%lf %lf", &v.time, &v.f0) == 2) r.push_back(v);
  std::fclose(f);
  return r;
}

// The male LibriVox reader and the cards speaker against Praat's autocorrelation track
// with the same constants. Praat's frames sit up to half a frame off our grid; each is
// compared with our nearest frame. Measured: voicing agreement 92-99 %, and every frame
// voiced in both within 20 %; the thresholds leave room for boundary frames only.
TEST(PitchTracker, RealSpeechAgreesWithPraatAutocorrelation) {
  struct Case {
    const char* name;
    double minagreement;
  };
  for (const Case& c :
       {Case{"librivox_0880", 0.93}, Case{"librivox_0930", 0.97}, Case{"cards_001", 0.90}}) {
    SCOPED_TRACE(c.name);
    const auto x = loadrecording(c.name);
    const auto ref = loadreference(std::string(ZUB_TEST_DATA_DIR) + "/" + c.name + ".praat.f0");
    ASSERT_GT(ref.size(), 100u);
    const auto t = track(x);
    size_t total = 0, agree = 0, both = 0, close = 0;
    for (const Reference& r : ref) {
      const long k = std::lround(r.time / 0.005);
      if (k < 0 || k >= static_cast<long>(t.size())) continue;
      ++total;
      agree += (t[k] > 0) == (r.f0 > 0);
      if (t[k] > 0 && r.f0 > 0) {
        ++both;
        close += std::fabs(t[k] - r.f0) <= 0.2 * r.f0;
      }
    }
    EXPECT_GE(static_cast<double>(agree) / total, c.minagreement);
    EXPECT_GE(static_cast<double>(close) / both, 0.99);
    // Inside the speaker's range, and no octave jump between neighbouring voiced frames.
    for (size_t k = 0; k < t.size(); ++k) {
      if (t[k] == 0) continue;
      EXPECT_GE(t[k], 55.0) << k;
      EXPECT_LE(t[k], 200.0) << k;
      if (k > 0 && t[k - 1] > 0) {
        EXPECT_LT(std::max(t[k] / t[k - 1], t[k - 1] / t[k]), 1.5) << k;
      }
    }
  }
}

// The cross-correlation tracker against the consensus of three independent trackers
// (Praat's autocorrelation method, SPTK's RAPT and SWIPE'; tests/data/README.md), counted
// on the frames where all three agree. Measured: no frame voiced by all three is missed;
// 21, 1 and 2 frames unvoiced by all three are voiced, at the edges of voicing (the
// autocorrelation tracker: 15, 1, 3); no voiced frame is more than 20 % from the peers'
// median. The bounds leave a frame or two of room: a voicing threshold of 0.7 in place of
// 0.5 already fails them.
TEST(PitchTracker, CrossCorrelationAgreesWithThreePeerConsensus) {
  struct Case {
    const char* name;
    size_t missed, falsevoiced;
  };
  for (const Case& c : {Case{"librivox_0880", 1, 23}, Case{"librivox_0930", 1, 2},
                        Case{"cards_001", 1, 3}}) {
    SCOPED_TRACE(c.name);
    const auto x = loadrecording(c.name);
    const auto ref =
        loadreference(std::string(ZUB_TEST_DATA_DIR) + "/" + c.name + ".consensus.f0");
    const auto t = track(x, 60, 500, getpitchnccf);
    ASSERT_EQ(ref.size(), t.size());
    size_t agreed = 0, missed = 0, falsevoiced = 0, gross = 0;
    for (size_t k = 0; k < t.size(); ++k) {
      const double want = ref[k].f0;
      if (want < 0.0) continue;  // the peers disagree
      ++agreed;
      missed += want > 0.0 && t[k] == 0.0;
      falsevoiced += want == 0.0 && t[k] > 0.0;
      gross += want > 0.0 && t[k] > 0.0 && std::fabs(t[k] - want) > 0.2 * want;
    }
    EXPECT_GT(agreed, t.size() * 8 / 10);
    EXPECT_LE(missed, c.missed);
    EXPECT_LE(falsevoiced, c.falsevoiced);
    EXPECT_EQ(gross, 0u);
  }
}

}  // namespace

namespace {

// The stream's track of x in blocks of `block` samples (the last one short); with
// knownpeak, the filtered signal's peak measured first, as a file read twice allows.
std::vector<double> streamed(const std::vector<double>& x, size_t block, uint32_t lookahead,
                             bool knownpeak, uint32_t* forced = nullptr) {
  double peak = 0.0;
  if (knownpeak) {
    bandpeak first;
    EXPECT_EQ(first.open(kFs), 0);
    for (size_t i = 0; i < x.size(); i += 1000) first.push(x.data() + i, std::min<size_t>(1000, x.size() - i));
    peak = first.finish();
  }
  pitchstream stream;
  EXPECT_EQ(stream.open(kFs, 80, 60, 500, lookahead, peak), 0);
  std::vector<double> f0;
  for (size_t i = 0; i < x.size(); i += block) {
    const size_t before = f0.size();
    EXPECT_EQ(stream.push(x.data() + i, std::min(block, x.size() - i), f0), 0);
    // Nothing is given before its frame's centre has been received.
    if (f0.size() > before) {
      EXPECT_LT(80 * (f0.size() - 1), i + block);
    }
  }
  EXPECT_EQ(stream.finish(f0), 0);
  if (forced) *forced = stream.forced();
  return f0;
}

}  // namespace

namespace {

// The cross-correlation stream's track of x (at fs, a 5 ms shift) in blocks of `block`
// samples; with known, the reference measured first in blocks of 1000, as a file read
// twice allows.
std::vector<double> nccfstreamed(const std::vector<double>& x, double fs, size_t block,
                                 bool known, bool live = false, uint32_t* forced = nullptr) {
  const double lframe = fs * 0.005;
  pitchreference reference;
  if (known) {
    pitchreferencemeter meter;
    EXPECT_EQ(meter.open(1, fs, lframe, 60, 500), 0);
    for (size_t i = 0; i < x.size(); i += 1000)
      EXPECT_EQ(meter.push(x.data() + i, std::min<size_t>(1000, x.size() - i)), 0);
    reference = meter.finish();
    EXPECT_TRUE(reference.known);
  }
  pitchstream stream;
  EXPECT_EQ(stream.open(1, fs, lframe, 60, 500, live ? 1 : 40, reference, live), 0);
  std::vector<double> f0;
  for (size_t i = 0; i < x.size(); i += block) {
    const size_t before = f0.size();
    EXPECT_EQ(stream.push(x.data() + i, std::min(block, x.size() - i), f0), 0);
    // Nothing is given before its frame's centre has been received.
    if (f0.size() > before) {
      EXPECT_LT(framecentre(0, f0.size() - 1, lframe), i + block);
    }
  }
  EXPECT_EQ(stream.finish(f0), 0);
  if (forced) *forced = stream.forced();
  return f0;
}

std::vector<double> nccftrack(const std::vector<double>& x, double fs) {
  const double lframe = fs * 0.005;
  const uint32_t n = static_cast<uint32_t>(x.size());
  std::vector<double> f0(getnumanalysisframes(n, lframe, 0), -1.0);
  EXPECT_EQ(getpitchnccf(x.data(), n, fs, lframe, 0, static_cast<uint32_t>(f0.size()), 60, 500,
                         f0.data()),
            0);
  return f0;
}

size_t sameframes(const std::vector<double>& a, const std::vector<double>& b) {
  EXPECT_EQ(a.size(), b.size());
  size_t count = 0;
  for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) count += a[k] == b[k];
  return count;
}

}  // namespace

// The cross-correlation tracker on the samples as they come gives the whole signal's track,
// frame for frame, whatever the blocks, where the reference (the band-filtered peak, the
// loudest frame, the white floor) is measured on a first reading: real speech at 16 kHz
// and a prompt at 48 kHz, and a voice in white noise at 0 dB, where the white floor takes
// part in the run checks. Without the reference the blocks still do not matter; live,
// frames differ but most agree.
TEST(PitchStream, CrossCorrelationGivesTheWholeSignalsTrack) {
  struct Case {
    std::string name;
    std::vector<double> x;
    double fs;
  };
  std::vector<Case> cases;
  for (const char* name : {"cards_001", "librivox_0880", "librivox_0930"})
    cases.push_back({name, loadrecording(name), kFs});
  {
    std::vector<double> x;
    audioinfo info;
    std::string reason;
    EXPECT_GT(audioread("/usr/share/sounds/alsa/Front_Center.wav", 0, x, info, reason), 0u) << reason;
    if (!x.empty()) cases.push_back({"Front_Center", x, info.fs});
  }
  {
    // 1.5 s: a vowel at 140 Hz from 0.3 to 1.2 s in white noise of its own power.
    std::vector<double> x = harmonicsignal(140.0, 24000, 7);
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    double power = 0.0;
    for (size_t i = 4800; i < 19200; ++i) power += x[i] * x[i];
    const double level = std::sqrt(power / 14400);
    for (size_t i = 0; i < x.size(); ++i)
      x[i] = (i >= 4800 && i < 19200 ? x[i] : 0.0) + level * noise(rng);
    cases.push_back({"white 0 dB", x, kFs});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = nccftrack(c.x, c.fs);
    size_t voiced = 0;
    for (double f : whole) voiced += f > 0.0;
    EXPECT_GT(voiced, whole.size() / 10);
    const auto sofar = nccfstreamed(c.x, c.fs, 1, false);
    for (size_t block : {size_t{1}, size_t{317}, size_t{4096}, c.x.size()}) {
      SCOPED_TRACE(testing::Message() << "block " << block);
      uint32_t forced = 1;
      EXPECT_EQ(sameframes(nccfstreamed(c.x, c.fs, block, true, false, &forced), whole),
                whole.size());
      EXPECT_EQ(forced, 0u);
      EXPECT_EQ(nccfstreamed(c.x, c.fs, block, false), sofar);
    }
    // Live, the filter differs and so do the values: the voicing mostly agrees.
    const auto live = nccfstreamed(c.x, c.fs, 160, false, true);
    size_t agree = 0;
    for (size_t k = 0; k < std::min(live.size(), whole.size()); ++k)
      agree += (live[k] > 0.0) == (whole[k] > 0.0);
    std::printf("%s: reference so far: %zu of %zu frames identical; live: voicing agrees on %zu\n",
                c.name.c_str(), sameframes(sofar, whole), whole.size(), agree);
  }
}

// The tracker on the samples as they come gives the whole signal's track on the real
// recordings, whatever the blocks, with a look-ahead of 40 frames (200 ms), when the
// filtered signal's peak is known beforehand: every frame identical (the paths always met
// within the look-ahead). With the peak so far instead (up to each frame's window, the same
// whatever the blocks), as live input has it, the frames before the loudest sample take a
// lower reference for loudness and voice quiet frames more readily; at most 8 % of the frames differ on these recordings (7.2 % of
// librivox_0880, whose loudest sample comes late). A look-ahead of
// one frame, forced at every frame, changes frames: the bound is what decides them.
TEST(PitchStream, RealSpeechGivesTheWholeSignalsTrack) {
  for (const char* name : {"cards_001", "librivox_0880", "librivox_0930"}) {
    SCOPED_TRACE(name);
    const auto x = loadrecording(name);
    const auto whole = track(x);
    const auto same = [&whole](const std::vector<double>& t) {
      EXPECT_EQ(t.size(), whole.size());
      size_t count = 0;
      for (size_t k = 0; k < std::min(t.size(), whole.size()); ++k) count += t[k] == whole[k];
      return count;
    };
    const auto live1 = streamed(x, 1, 40, false);
    for (size_t block : {size_t{1}, size_t{317}, size_t{4096}, x.size()}) {
      SCOPED_TRACE(testing::Message() << "block " << block);
      uint32_t forced = 0;
      EXPECT_EQ(same(streamed(x, block, 40, true, &forced)), whole.size());
      EXPECT_EQ(forced, 0u);
      // Without the peak, the blocks still do not matter: each frame takes the peak up to
      // the end of its window.
      const auto livetrack = streamed(x, block, 40, false);
      EXPECT_EQ(livetrack, live1);
      const size_t live = same(livetrack);
      std::printf("%s block %zu: peak so far: %zu of %zu frames identical\n", name, block, live,
                  whole.size());
      EXPECT_GE(live, 0.92 * whole.size());
    }
    uint32_t forced = 0;
    const size_t short1 = same(streamed(x, 160, 1, true, &forced));
    std::printf("%s look-ahead 1: %zu of %zu identical, %u forced\n", name, short1, whole.size(), forced);
    EXPECT_GT(forced, 0u);
  }
}
