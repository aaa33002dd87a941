#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "windowing.h"

using namespace zub;

namespace {

TEST(FrameGrid, CountsAndSynthesisLength) {
  struct Case {
    uint32_t n, lframe, first;
    int frames;
  };
  constexpr uint32_t kMax = 0xffffffffu;
  for (const Case& c : {Case{1, 80, 0, 1}, Case{80, 80, 0, 1}, Case{81, 80, 0, 2},
                        Case{16000, 80, 0, 200}, Case{161, 80, 1, 2}, Case{10, 3, 0, 4},
                        // The limits: no sample after the first centre, a zero shift, counts
                        // at and beyond the int range, the largest n at the largest shift.
                        Case{5, 80, 5, 0}, Case{0, 80, 0, 0}, Case{3, 80, 7, 0}, Case{100, 0, 0, 0},
                        Case{2147483647u, 1, 0, 2147483647}, Case{2147483648u, 1, 0, -1},
                        Case{kMax, 1, 0, -1}, Case{kMax, 2, 0, -1}, Case{kMax, 3, 0, 1431655765},
                        Case{kMax, kMax, 0, 1}, Case{kMax, 80, kMax - 1, 1}}) {
    EXPECT_EQ(getnumanalysisframes(c.n, c.lframe, c.first), c.frames)
        << c.n << " " << c.lframe << " " << c.first;
  }
  // The same count by brute force on a small grid: frame centres first + i lframe < n.
  for (uint32_t n = 0; n < 40; ++n)
    for (uint32_t lframe = 1; lframe < 9; ++lframe)
      for (uint32_t first = 0; first < 12; ++first) {
        int frames = 0;
        for (uint32_t centre = first; centre < n; centre += lframe) ++frames;
        EXPECT_EQ(getnumanalysisframes(n, lframe, first), frames)
            << n << " " << lframe << " " << first;
      }
  EXPECT_EQ(getolasynthesislength(80, 200), 80u * 201 + 1);
  // Lengths that would wrap in 32 bits are 0, never a short buffer's size.
  EXPECT_EQ(getolasynthesislength(80, 53687090), 4294967281u);
  EXPECT_EQ(getolasynthesislength(80, 53687091), 0u);
  EXPECT_EQ(getolasynthesislength(1, kMax), 0u);
  EXPECT_EQ(getolasynthesislength(kMax, kMax), 0u);
  EXPECT_EQ(getolasynthesislength(kMax - 1, 0), kMax);
}

// A time-exact grid: a period of MS ms at rates where it is no whole number of samples.
// The centres by integer arithmetic alone (MS given in tenths of a millisecond, so that
// k MS fs / 1000 is k ms10 fs / 10000 and nearest-with-halves-up is a floor of (2 a + b) /
// 2 b), and the counts by walking them.
TEST(FrameGrid, TimeExactCentresAndCounts) {
  for (const uint64_t fs : {22050u, 44100u, 11025u}) {
    for (const uint64_t ms10 : {50u, 25u, 100u, 125u}) {
      const double period = ms10 / 10.0 * fs / 1000.0;
      auto centre = [&](uint64_t k) { return (2 * k * ms10 * fs + 10000) / 20000; };
      for (uint64_t k = 0; k < 5000; ++k)
        ASSERT_EQ(framecentre(0, k, period), centre(k)) << fs << " " << ms10 << " " << k;
      for (uint32_t n = 1; n < 3000; n += 7) {
        int frames = 0;
        while (centre(frames) < n) ++frames;
        ASSERT_EQ(getnumanalysisframes(n, period, 0), frames) << fs << " " << ms10 << " " << n;
      }
      // The synthesis: frame t on the sample nearest (t + 1) period, the last sample at
      // (frames + 1) period.
      EXPECT_EQ(getolasynthesislength(period, 200), centre(201) + 1);
    }
  }
  // 5 ms at 44.1 kHz: 220.5 samples, frames at 0, 221, 441, 662, 882 (halves up), and ten
  // seconds hold exactly 2000 frames where 221-sample frames hold 1996.
  EXPECT_EQ(framecentre(0, 1, 220.5), 221u);
  EXPECT_EQ(framecentre(0, 3, 220.5), 662u);
  EXPECT_EQ(framecentre(0, 2000, 220.5), 441000u);
  EXPECT_EQ(getnumanalysisframes(441000, 220.5, 0), 2000);
  EXPECT_EQ(getnumanalysisframes(441000, 221, 0), 1996);
  // A whole period is the integer grid bit for bit.
  for (uint32_t k = 0; k < 100000; k += 37) EXPECT_EQ(framecentre(3, k, 80.0), 3u + 80u * k);
}

TEST(WindowLengths, OddRoundingAndPowersOfTwo) {
  EXPECT_EQ(getwinlengthnperiodsodd(3, 60, 16000), 801u);
  EXPECT_EQ(getwinlengthnperiodsodd(0.5, 60, 16000), 135u);
  EXPECT_EQ(getwinlengthnperiodsodd(2, 100, 16000), 321u);    // exact even 320
  EXPECT_EQ(getwinlengthnperiodsodd(2.5, 100, 16000), 401u);  // exact odd stays
  EXPECT_EQ(getwinlengthnperiodsodd(3, 100, 16000), 481u);
  EXPECT_EQ(getwinlengthdurodd(0.025, 16000), 401u);
  // Lengths beyond 32 bits saturate rather than overflow the conversion.
  EXPECT_EQ(getwinlengthnperiodsodd(3, 1e-9, 16000), 4294967295u);
  EXPECT_EQ(getwinlengthnperiodsodd(3, NAN, 16000), 4294967295u);
  for (auto [in, out] : {std::pair<uint32_t, uint32_t>{0, 1},
                         {1, 1},
                         {801, 1024},
                         {1024, 1024},
                         {1025, 2048},
                         {2147483648u, 2147483648u}}) {
    EXPECT_EQ(getwinlengthceilpot2(in), out) << in;
  }
}

TEST(Windows, MatchTheirFormulas) {
  for (uint32_t n : {2u, 5u, 400u, 401u}) {
    std::vector<double> w(n);
    struct Form {
      int (*fill)(double*, uint32_t, uint8_t);
      uint8_t flag;
      double a, b;
    };
    for (const Form& f : {Form{winhamming, 0, 0.54, 0.46}, Form{winhamming, 1, 0.8566, 0.7297},
                          Form{winhanning, 0, 0.5, 0.5}, Form{winhanning, 1, 0.8165, 0.8165}}) {
      f.fill(w.data(), n, f.flag);
      for (uint32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(w[i], f.a - f.b * std::cos(2 * M_PI * i / (n - 1)), 1e-14);
        EXPECT_NEAR(w[i], w[n - 1 - i], 1e-15) << "symmetric at " << i;
      }
    }
  }
  std::vector<double> w(9);
  winhanning(w.data(), 9, 0);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_EQ(w[8], 0.0);
  EXPECT_EQ(w[4], 1.0);
  winhamming(w.data(), 9, 0);
  EXPECT_NEAR(w[0], 0.08, 1e-15);
  EXPECT_NEAR(w[8], 0.08, 1e-15);
  // Power normalisation: mean square near 1 for long windows.
  std::vector<double> long_(801);
  for (auto fill : {winhamming, winhanning}) {
    fill(long_.data(), 801, 1);
    double ms = 0;
    for (double v : long_) ms += v * v;
    EXPECT_NEAR(ms / 801, 1.0, 0.01);
  }
}

TEST(Windows, ComplementaryIsNegativeSinePeriod) {
  const uint32_t n = 33;
  std::vector<double> src(n), dst(n);
  winhanning(src.data(), n, 0);
  wincomplementary(src.data(), dst.data(), n);
  for (uint32_t i = 0; i < n; ++i)
    EXPECT_NEAR(dst[i], -src[i] * std::sin(2 * M_PI * i / (n - 1)), 1e-15);
  wincomplementary(src.data(), src.data(), n);  // in place
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(src[i], dst[i]);
}

TEST(WindowedSegment, EdgesSilenceAndWindow) {
  std::vector<double> ones(10, 1.0), zeros(10, 0.0), seg(5, -7.0);
  EXPECT_EQ(getwindowedsamples(ones.data(), 10, 0, seg.data(), 2, nullptr), 1);
  EXPECT_EQ(seg, (std::vector<double>{0, 0, 1, 1, 1}));
  EXPECT_EQ(getwindowedsamples(ones.data(), 10, 9, seg.data(), 2, nullptr), 1);
  EXPECT_EQ(seg, (std::vector<double>{1, 1, 1, 0, 0}));
  EXPECT_EQ(getwindowedsamples(zeros.data(), 10, 5, seg.data(), 2, nullptr), 0);
  EXPECT_EQ(seg, (std::vector<double>(5, 0.0)));
  // Short signal with the segment overhanging both ends.
  std::vector<double> three{1, 2, 3}, wide(9);
  EXPECT_EQ(getwindowedsamples(three.data(), 3, 1, wide.data(), 4, nullptr), 1);
  EXPECT_EQ(wide, (std::vector<double>{0, 0, 0, 1, 2, 3, 0, 0, 0}));
  // Non-zero samples only where a plain Hanning window is zero: silent.
  std::vector<double> x(10, 0.0), win(5);
  winhanning(win.data(), 5, 0);
  x[3] = 1.0;
  x[7] = 1.0;
  EXPECT_EQ(getwindowedsamples(x.data(), 10, 5, seg.data(), 2, win.data()), 0);
  x[5] = 2.0;
  EXPECT_EQ(getwindowedsamples(x.data(), 10, 5, seg.data(), 2, win.data()), 1);
  EXPECT_EQ(seg[2], 2.0);
  EXPECT_EQ(seg[1], 0.0);  // x[4] = 0
  // NaN counts as content.
  x.assign(10, 0.0);
  x[5] = NAN;
  EXPECT_EQ(getwindowedsamples(x.data(), 10, 5, seg.data(), 2, nullptr), 1);
}

TEST(OverlapAdd, TriangularFramesSumToOne) {
  const uint32_t lframe = 80, nframes = 20;
  std::vector<double> out(getolasynthesislength(lframe, nframes), 0.0);
  std::vector<double> frame(2 * lframe, 1.0);
  for (uint32_t t = 0; t < nframes; ++t) {
    const uint32_t c = (t + 1) * lframe;
    olatriang(out.data(), frame.data(), c - lframe, c, c + lframe);
  }
  for (uint32_t p = lframe; p <= nframes * lframe; ++p) EXPECT_NEAR(out[p], 1.0, 1e-14) << p;
  // The weights themselves: j/rise on the way up, (end-start-j)/fall on the way down.
  std::vector<double> one(7, 0.0), f(6, 3.0);
  olatriang(one.data(), f.data(), 0, 2, 6);
  EXPECT_EQ(one, (std::vector<double>{0, 1.5, 3, 2.25, 1.5, 0.75, 0}));
}

TEST(OverlapAdd, RaisedCosineWeightsAndCentreOverwrite) {
  const uint32_t start = 10, centre = 18, end = 30;
  std::vector<double> out(40, 0.0), frame(end - start, 2.0);
  olahann(out.data(), frame.data(), start, centre, end);
  EXPECT_EQ(out[centre], 2.0);
  for (uint32_t p = start; p < centre; ++p)
    EXPECT_NEAR(out[p], 2.0 * 0.5 * (1 + std::cos(M_PI * (centre - p) / (centre - start))), 1e-14);
  for (uint32_t p = centre + 1; p < end; ++p)
    EXPECT_NEAR(out[p], 2.0 * 0.5 * (1 + std::cos(M_PI * (p - centre) / (end - centre))), 1e-14);
  // A second frame on the same centre replaces the centre sample and adds elsewhere.
  std::vector<double> frame2(end - start, 5.0);
  const double before = out[centre + 1];
  olahann(out.data(), frame2.data(), start, centre, end);
  EXPECT_EQ(out[centre], 5.0);
  EXPECT_NEAR(out[centre + 1], before * 3.5, 1e-12);
}

}  // namespace
