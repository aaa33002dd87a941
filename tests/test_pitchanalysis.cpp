#include "pitchanalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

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
