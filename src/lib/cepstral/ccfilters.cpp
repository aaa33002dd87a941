// The cepstral post-filters (loudness, postfilter, dynamic range control) with their
// stored 16 kHz tables and the tables carried over to other rates and warpings, and the
// warping constant that fits the mel scale at a rate.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <utility>

#include "ccanalysis.h"
#include "dft.h"
#include "matvect.h"
#include "simdclones.h"
#include "windowing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zub {

// --- Cepstral post-processing at 16 kHz, alpha 0.42 -----------------------------------------

namespace {

// Added (times the factor) to every frame: one fixed loudness equalisation curve.
constexpr double kLoudness[100] = {
    0.216217,  -0.053318, -0.103377, -0.027273, -0.048518, -0.002685, -0.010427, 0.002949,
    -0.002042, -0.001649, -0.005429, -0.003549, -0.006043, -0.002547, -0.004555, -0.002302,
    -0.003778, -0.001662, -0.002685, 0.000145,  -0.001333, 0.000716,  -0.001133, -0.000455,
    -0.001587, -0.001187, -0.001547, -0.000884, -0.001243, -0.000642, -0.000994, -0.000512,
    -0.000581, -0.000079, -0.000324, 0.000128,  -0.000611, -0.000203, -0.000912, -0.000464,
    -0.000766, -0.000359, -0.00054,  -0.000222, -0.000451, -0.000145, -0.000265, -0.000051,
    -0.000114, -0.000089, -0.000285, -0.000242, -0.000509, -0.000258, -0.000448, -0.000145,
    -0.000291, -0.000082, -0.000241, -0.000033, -0.000191, 0.000018,  -0.000138, -0.000068,
    -0.000202, -0.000219, -0.000281, -0.000205, -0.000237, -0.000081, -0.000158, -0.000035,
    -0.00013,  -0.000028, -0.000118, 0.000007,  -0.000137, -0.000031, -0.000201, -0.000129,
    -0.000208, -0.000133, -0.000131, -0.000053, -0.00008,  -0.000019, -0.000079, -0.000029,
    -0.000071, -0.000031, -0.00009,  -0.000051, -0.000158, -0.00008,  -0.000171, -0.00006,
    -0.000098, -0.000016, -0.00005,  -0.000008};

// The postfilter's reference envelope shape; entry 0 is unused.
constexpr double kPostfilterRef[100] = {
    0.0,      0.038499, 0.008488, 0.01002,  0.005314, 0.005522, 0.003769, 0.003807, 0.002896,
    0.002905, 0.002345, 0.002347, 0.001967, 0.001968, 0.001693, 0.001693, 0.001484, 0.001484,
    0.001321, 0.001321, 0.001189, 0.001189, 0.001081, 0.001081, 0.00099,  0.00099,  0.000913,
    0.000913, 0.000847, 0.000847, 0.000789, 0.000789, 0.000739, 0.000739, 0.000694, 0.000694,
    0.000654, 0.000654, 0.000619, 0.000618, 0.000586, 0.000586, 0.000557, 0.000557, 0.000531,
    0.000531, 0.000507, 0.000506, 0.000484, 0.000484, 0.000464, 0.000464, 0.000445, 0.000445,
    0.000427, 0.000427, 0.000411, 0.000411, 0.000396, 0.000395, 0.000381, 0.000381, 0.000368,
    0.000368, 0.000356, 0.000355, 0.000344, 0.000344, 0.000333, 0.000333, 0.000322, 0.000322,
    0.000312, 0.000312, 0.000303, 0.000303, 0.000294, 0.000294, 0.000286, 0.000286, 0.000278,
    0.000278, 0.00027,  0.00027,  0.000263, 0.000263, 0.000256, 0.000256, 0.000249, 0.000249,
    0.000243, 0.000243, 0.000237, 0.000237, 0.000231, 0.000231, 0.000226, 0.000225, 0.00022,
    0.00022};

// Frame level in dB = kLevelOffset + sum_k kLevelWeights[k] c_k.
constexpr double kLevelOffset = 53.9683;
constexpr double kLevelWeights[40] = {
    9.3548,  9.5034,  13.2856, 8.5283,  6.7815,  6.7028,  5.8989,  4.8194,  3.0412,  0.9842,
    1.1115,  2.9367,  0.6398,  1.9756,  0.8612,  -0.7755, -0.2643, -1.2187, -2.6671, -2.9419,
    -2.7885, -4.6615, -2.9509, -4.4856, -3.4965, -4.5608, -3.6405, -5.9302, -3.8724, -7.5799,
    -3.8302, -4.7725, -4.1459, -3.8386, -4.9377, -5.6,    -5.3026, -6.2338, -6.025,  -4.6858};

}  // namespace

namespace {

// The tables as spans, whichever their source.
struct tableview {
  const double* loudness;
  uint32_t nloudness;
  const double* postfilter;
  uint32_t npostfilter;
  const double* level;
  uint32_t nlevel;
  double leveloffset;
};

tableview storedtables() {
  return {kLoudness, 100, kPostfilterRef, 100, kLevelWeights, 40, kLevelOffset};
}

tableview viewof(const ccfiltertables& t) {
  return {t.loudness.data(),   static_cast<uint32_t>(t.loudness.size()),
          t.postfilter.data(), static_cast<uint32_t>(t.postfilter.size()),
          t.level.data(),      static_cast<uint32_t>(t.level.size()),
          t.leveloffset};
}

int loudness(double* cc, uint32_t ccord, uint32_t nframes, double factor, const tableview& t) {
  if (factor == 0.0 || t.nloudness == 0) return 0;
  const size_t cols = static_cast<size_t>(ccord) + 1;
  const uint32_t top = std::min<uint32_t>(ccord, t.nloudness - 1);
  for (uint32_t f = 0; f < nframes; ++f)
    for (uint32_t k = 0; k <= top; ++k) cc[f * cols + k] += factor * t.loudness[k];
  return 0;
}

int postfilter(double* cc, uint32_t ccord, uint32_t nframes, double factor, const double* weights,
               const tableview& t) {
  if (factor == 0.0 || t.npostfilter == 0) return 0;
  const double* ref = t.postfilter;
  const size_t cols = static_cast<size_t>(ccord) + 1;
  const uint32_t top = std::min<uint32_t>(ccord, t.npostfilter - 1);
  double energy = 0.0;
  for (uint32_t k = 1; k <= top; ++k) energy += ref[k] * ref[k];
  if (energy == 0.0) return 0;  // order 0: no envelope detail to exaggerate
  for (uint32_t f = 0; f < nframes; ++f) {
    double* c = cc + f * cols;
    double p = 0.0;
    for (uint32_t k = 1; k <= top; ++k) p += ref[k] * c[k];
    p /= energy;
    double w = factor;
    if (weights) w = factor * (weights[f] <= 0.0 ? 0.0 : weights[f] >= 1.0 ? 1.0 : weights[f]);
    for (uint32_t k = 1; k <= top; ++k) c[k] += w * (c[k] - p * ref[k]);
  }
  return 0;
}

int dynamicrange(double* cc, uint32_t ccord, uint32_t nframes, double factor, const tableview& t) {
  if (factor == 0.0 || nframes == 0 || t.nlevel == 0) return 0;
  const size_t cols = static_cast<size_t>(ccord) + 1;
  const uint32_t top = std::min<uint32_t>(ccord, t.nlevel - 1);
  std::vector<double> level;
  try {
    level.resize(nframes);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  double lmax = -std::numeric_limits<double>::max();
  for (uint32_t f = 0; f < nframes; ++f) {
    double l = t.leveloffset;
    for (uint32_t k = 0; k <= top; ++k) l += t.level[k] * cc[f * cols + k];
    level[f] = l;
    if (l > lmax) lmax = l;
  }
  constexpr double kDbToNeper = 0.1151292546497023;  // ln(10)/20
  for (uint32_t f = 0; f < nframes; ++f) {
    const double d = level[f] - lmax;
    double o;
    if (d < -40.0) {
      o = d;
    } else if (d < -35.0) {
      o = 4.0 * d + 120.0;
    } else if (d < -25.0) {
      o = 0.8 * d + 8.0;
    } else if (d < -20.0) {
      o = 0.4 * d - 2.0;
    } else {
      o = -10.0;
    }
    cc[f * cols] += factor * kDbToNeper * (o - d);
  }
  return 0;
}

// cosk out [n]: cos(k beta) for k = 0..n-1 by the recurrence cos(k b) = 2 cos b cos((k-1) b)
// - cos((k-2) b), one cosine per call (over 100 terms it drifts by about 1e-14).
void cosines(double beta, uint32_t n, double* cosk) {
  const double c1 = std::cos(beta);
  for (uint32_t k = 0; k < n; ++k)
    cosk[k] = k == 0 ? 1.0 : k == 1 ? c1 : 2.0 * c1 * cosk[k - 1] - cosk[k - 2];
}

// Sum of c0 + 2 sum_k c_k cos(k beta) (terms 1..n-1) from cosk = cosines(beta), or with
// skipzero the sum without c0.
double cosineseries(const double* c, uint32_t n, const double* cosk, bool skipzero) {
  double sum = 0.0;
  for (uint32_t k = n; k-- > 1;) sum += c[k] * cosk[k];
  return 2.0 * sum + (skipzero ? 0.0 : c[0]);
}

// Inverse of fwarp: the plain angular frequency whose warped value is beta (warping by
// -alpha undoes warping by alpha).
double unwarp(double beta, double alpha) {
  return fwarp(beta, -alpha);
}

}  // namespace

int applycloudfilt16k042(double* cc, uint32_t ccord, uint32_t nframes, double factor) {
  return loudness(cc, ccord, nframes, factor, storedtables());
}

int applycpostfilt16k042(double* cc, uint32_t ccord, uint32_t nframes, double factor,
                         const double* weights) {
  return postfilter(cc, ccord, nframes, factor, weights, storedtables());
}

int applycdrc16k042(double* cc, uint32_t ccord, uint32_t nframes, double factor) {
  return dynamicrange(cc, ccord, nframes, factor, storedtables());
}

int applycloudfilt(double* cc, uint32_t ccord, uint32_t nframes, double factor,
                   const ccfiltertables& t) {
  return loudness(cc, ccord, nframes, factor, viewof(t));
}

int applycpostfilt(double* cc, uint32_t ccord, uint32_t nframes, double factor,
                   const double* weights, const ccfiltertables& t) {
  return postfilter(cc, ccord, nframes, factor, weights, viewof(t));
}

int applycdrc(double* cc, uint32_t ccord, uint32_t nframes, double factor,
              const ccfiltertables& t) {
  return dynamicrange(cc, ccord, nframes, factor, viewof(t));
}

bool ccfiltertablesfor(double fs, double alpha, ccfiltertables& t) {
  t = ccfiltertables{};
  if (!(fs >= 1000.0 && fs <= 1e6) || !(std::fabs(alpha) < 1.0)) return false;
  constexpr double kTableFs = 16000.0, kTableAlpha = 0.42, kTableBand = 8000.0;
  if (fs == kTableFs && alpha == kTableAlpha) {
    t.loudness.assign(kLoudness, kLoudness + 100);
    t.postfilter.assign(kPostfilterRef, kPostfilterRef + 100);
    t.level.assign(kLevelWeights, kLevelWeights + 40);
    t.leveloffset = kLevelOffset;
    return true;
  }
  constexpr uint32_t kTerms = 100;
  // Midpoint rule on the new warped axis: exact for the cosine products of up to 2 M - 1
  // terms, and the curves are smooth there apart from the hold at 8 kHz.
  constexpr uint32_t kPoints = 4096;
  try {
    t.loudness.assign(kTerms, 0.0);
    t.postfilter.assign(kTerms, 0.0);
    t.level.assign(kTerms, 0.0);
  } catch (const std::bad_alloc&) {
    t = ccfiltertables{};
    return false;
  }
  // Loudness and postfilter: sample E and R in hertz on the new axis, expand again.
  double oldcos[kTerms], newcos[kTerms];
  for (uint32_t i = 0; i < kPoints; ++i) {
    const double beta = std::numbers::pi * (i + 0.5) / kPoints;
    const double hz = std::min(unwarp(beta, alpha) * fs / (2.0 * std::numbers::pi), kTableBand);
    cosines(fwarp(2.0 * std::numbers::pi * hz / kTableFs, kTableAlpha), kTerms, oldcos);
    cosines(beta, kTerms, newcos);
    const double e = cosineseries(kLoudness, 100, oldcos, false) / kPoints;
    const double r = cosineseries(kPostfilterRef, 100, oldcos, true) / kPoints;
    for (uint32_t k = 0; k < kTerms; ++k) {
      t.loudness[k] += e * newcos[k];
      t.postfilter[k] += r * newcos[k];
    }
  }
  t.postfilter[0] = 0.0;
  // Level: w'_k = 2 integral of g(beta16) cos(k beta'(f)) dbeta16 over the part of the
  // 16 kHz axis below fs/2, with w'_0 taken once; then scaled to the old total weight w0.
  const double top = std::min(kTableBand, fs / 2);
  const double betatop = fwarp(2.0 * std::numbers::pi * top / kTableFs, kTableAlpha);
  double total = 0.0;
  for (uint32_t i = 0; i < kPoints; ++i) {
    const double old = betatop * (i + 0.5) / kPoints;
    cosines(old, 40, oldcos);
    double g = kLevelWeights[0];
    for (uint32_t k = 1; k < 40; ++k) g += kLevelWeights[k] * oldcos[k];
    g *= betatop / (std::numbers::pi * kPoints);
    const double hz = unwarp(old, kTableAlpha) * kTableFs / (2.0 * std::numbers::pi);
    cosines(fwarp(2.0 * std::numbers::pi * hz / fs, alpha), kTerms, newcos);
    total += g;
    t.level[0] += g;
    for (uint32_t k = 1; k < kTerms; ++k) t.level[k] += 2.0 * g * newcos[k];
  }
  if (total != 0.0)
    for (double& w : t.level) w *= kLevelWeights[0] / total;
  t.leveloffset = kLevelOffset;
  return true;
}

double warpingforrate(double fs) {
  // The fit costs 9 M instructions, more than the whole analysis of a short call at 48 kHz:
  // the rates audio files are made at take its results from this table (fitwarping's, in
  // hundredths; a test holds the two together), any other rate is fitted.
  static constexpr struct {
    double fs;
    int hundredths;
  } kFitted[] = {{8000, 32},  {11025, 37}, {12000, 38}, {16000, 42}, {22050, 47},
                 {24000, 48}, {32000, 53}, {44100, 57}, {48000, 58}};
  for (const auto& f : kFitted)
    if (f.fs == fs) return f.hundredths / 100.0;
  return fitwarping(fs);
}

double fitwarping(double fs) {
  if (!(fs > 0.0 && fs < 1e300)) return 0.42;
  constexpr double kBreak = 1000.0;  // mel break frequency, Hz
  constexpr int kPoints = 512;
  const double top = std::log1p(fs / 2 / kBreak);
  // The points, evenly spaced in mel: target warped frequencies t and their plain angular
  // frequencies, the same for every alpha tried.
  double target[kPoints], omega[kPoints];
  for (int i = 0; i < kPoints; ++i) {
    target[i] = std::numbers::pi * (i + 0.5) / kPoints;
    const double hz = kBreak * std::expm1(target[i] / std::numbers::pi * top);
    omega[i] = 2.0 * std::numbers::pi * hz / fs;
  }
  auto misfit = [&](double alpha) {
    double sum = 0.0;
    for (int i = 0; i < kPoints; ++i) {
      const double d = fwarp(omega[i], alpha) - target[i];
      sum += d * d;
    }
    return sum;
  };
  // Golden-section search: the misfit has one minimum in [0, 0.95) for any rate.
  constexpr double kRatio = 0.6180339887498949;
  double a = 0.0, b = 0.95;
  double c = b - kRatio * (b - a), d = a + kRatio * (b - a);
  double fc = misfit(c), fd = misfit(d);
  for (int i = 0; i < 60; ++i) {
    if (fc < fd) {
      b = d, d = c, fd = fc;
      c = b - kRatio * (b - a), fc = misfit(c);
    } else {
      a = c, c = d, fc = fd;
      d = a + kRatio * (b - a), fd = misfit(d);
    }
  }
  return std::round(50.0 * (a + b)) / 100.0;
}

}  // namespace zub
