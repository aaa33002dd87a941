/*
 * Takes a signal to f0, voicing and cepstra and back again, by calling the stage functions in a
 * fixed order on arrays that the caller owns. Most stages work in place, so each one reads what
 * the one before it left, and both whole-job functions change their input arrays. Before
 * synthesis, plansynthesis turns requested factors into the options, frame shift and warping
 * constant that synthesisewaveform takes. The rate-dependent defaults, the stream checks and the
 * noise fill stand apart from that path, and the only state carried between calls is the caller's
 * random generator.
 */
#include "vocoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "ccanalysis.h"
#include "fvanalysis.h"
#include "harmonicanalysis.h"
#include "pitchanalysis.h"

namespace zub {

namespace {
constexpr double kFillLevel = 1.3 / 32768;  // 1.3 in 16-bit units
constexpr double kHtsOffset = 5.0;          // nepers added to c0
constexpr double kHtsGain = 2.0;            // factor on c1..c_ccord
}  // namespace

// Every f0meth other than 1 falls to getpitch. refinetrackedpitch tests for 1 in the same way, so
// a new method has to be added to both to keep tracker and refinement matched.
int trackpitch(uint8_t f0meth, const double* x, uint32_t n, double fs, uint32_t lframe,
               uint32_t first, uint32_t nframes, double f0min, double f0max, double* f0) {
  return f0meth == 1 ? getpitchnccf(x, n, fs, lframe, first, nframes, f0min, f0max, f0)
                     : getpitch(x, n, fs, lframe, first, nframes, f0min, f0max, f0);
}

int refinetrackedpitch(uint8_t f0meth, const double* x, uint32_t n, double fs, uint32_t lframe,
                       uint32_t first, uint32_t nframes, double f0min, double f0max,
                       uint32_t iterations, double* f0, const double* fv) {
  return refinepitch(x, n, fs, lframe, first, nframes, f0min, f0max, iterations, f0, fv,
                     f0meth == 1 ? refinemode::precise : refinemode::classic);
}

// A return of -1 can leave x already filled with noise and fillrng advanced, so a retry on the
// same buffer does not start from the same input.
int analysewaveform(double* x, uint32_t n, double fs, const analysisoptions& o, uint32_t nframes,
                    double* f0, bool f0given, double* fv, double* cc, randstate& fillrng,
                    bool* filled, uint32_t repeats, int* ccseconds) {
  // The fill comes first because every later stage reads x. With zfill 0 no random number is drawn
  // and the generator stays where it was.
  const int any = o.zfill != 0 ? fillzeros(x, n, o.zfill, fillrng) : 0;
  if (filled) *filled = any == 1;
  if (!f0given && trackpitch(o.f0meth, x, n, fs, o.lframe, 0, nframes, o.f0min, o.f0max, f0) != 0)
    return -1;
  // The voicing follows the unrefined f0, as the refinement may still fail on a frame.
  if (fv && getfvoicing(x, n, fs, o.lframe, 0, nframes, f0, fv) != 0) return -1;
  // A refinement whose workspace cannot be made fails the analysis rather than leaving the
  // track unrefined without a word.
  if (o.f0acc != 0 && refinetrackedpitch(o.f0meth, x, n, fs, o.lframe, 0, nframes, o.f0min, o.f0max,
                                         o.f0acc, f0, fv) != 0)
    return -1;
  const std::time_t start = std::time(nullptr);
  // A count of 0 still runs once, since cc would otherwise stay unwritten. Every pass writes to
  // the same cc.
  for (uint32_t r = 0; r < (repeats == 0 ? 1 : repeats); ++r)
    if (waveform2cc(x, n, fs, o.lframe, 0, nframes, f0, o.ccord, cc, o.alpha, o.ccmeth) != 0)
      return -1;
  if (ccseconds) *ccseconds = static_cast<int>(std::time(nullptr) - start);
  // Scaling waits until the clock has been read, so ccseconds covers the cepstral analysis alone.
  if (o.htsscale) htsadapteradhoc(cc, o.ccord, nframes);
  return 0;
}

int synthesisewaveform(double* lf0, double* cc, const double* fv, uint32_t nframes, uint32_t ccord,
                       double fs, uint32_t shift, double alpha, const synthesisoptions& o,
                       double* out, uint32_t nout) {
  // The scaling has to be undone before the filters and cc2waveform read the cepstra.
  if (o.htsscale) invhtsadapteradhoc(cc, ccord, nframes);
  // A factor on f0 is a shift of its logarithm: fpitch 2 gives log 2, about 0.693.
  if (o.fpitch != 1.0) shiftlogpitch(nframes, lf0, std::log(o.fpitch));
  if (o.fvpitch != 1.0) scalelogpitchrange(nframes, lf0, o.fvpitch);
  // Tables are made only when some filter is on, so neutral factors cannot fail here.
  if (o.fdrc != 0.0 || o.fpfilt != 0.0 || o.floud != 0.0) {
    // At 16 kHz and 0.42 these are the stored tables; elsewhere carried over to fs, alpha.
    ccfiltertables tables;
    if (!ccfiltertablesfor(fs, o.ccalpha, tables)) return -1;
    // Fixed order: each filter reads what the one before wrote.
    if (o.fdrc != 0.0 && applycdrc(cc, ccord, nframes, o.fdrc, tables) != 0) return -1;
    if (o.fpfilt != 0.0) applycpostfilt(cc, ccord, nframes, o.fpfilt, nullptr, tables);
    if (o.floud != 0.0) applycloudfilt(cc, ccord, nframes, o.floud, tables);
  }
  // This comes after the pitch changes because they work on logarithms. From here on lf0 holds Hz,
  // so the same array cannot be passed in again as log-f0.
  logf02f0(nframes, lf0);
  return cc2waveform(out, nout, fs, shift, nframes, lf0, fv, ccord, cc, alpha);
}

synthesisplan plansynthesis(const synthesisrequest& r) {
  synthesisplan plan;
  // Formats one warning into the plan; snprintf cuts text that would pass 199 characters.
  auto say = [&plan](const char* format, auto... values) {
    char text[200];
    std::snprintf(text, sizeof text, format, values...);
    plan.warnings.emplace_back(text);
  };
  const double floud = r.floud, fpfilt = r.fpfilt, fdrc = r.fdrc;
  // The neutral value passes untouched, even when it is also a bound. A value equal to a bound
  // gives used == value and no warning, while 5 for fdur becomes 4 with one. NaN fails every
  // comparison and so ends at hi, with a warning.
  auto clamp = [&say](const char* name, double value, double neutral, double lo, double hi) {
    if (value == neutral || (value > lo && value < hi)) return value;
    const double used = value <= lo ? lo : hi;
    if (used != value) say("--%s=%g is outside %g...%g; %g is used", name, value, lo, hi, used);
    return used;
  };
  const double fdur = clamp("fdur", r.fdur, 1.0, 0.25, 4.0);
  synthesisoptions& o = plan.options;
  o.fpitch = clamp("fpitch", r.fpitch, 1.0, 0.25, 4.0);
  o.fvpitch = clamp("fvpitch", r.fvpitch, 1.0, 0.0, 4.0);
  const double fwarp = clamp("fwarp", r.fwarp, 0.0, -0.99, 0.99);
  o.floud = clamp("floud", floud, 0.0, -4.0, 4.0);
  o.fpfilt = clamp("fpfilt", fpfilt, 0.0, 0.0, 1.0);
  o.fdrc = clamp("fdrc", fdrc, 0.0, 0.0, 1.0);
  o.htsscale = r.htsscale;
  // The filters run on the cepstra as given, so they keep the request's alpha; the warped one goes
  // to plan.alpha.
  o.ccalpha = r.alpha;
  plan.shift = r.lframe;
  if (fdur != 1.0) {
    // Whole samples; the product taken up by a rounding's worth first, so that 80 x 1.15
    // gives 92 and not the 91 of 91.99999999999999.
    const double exact = r.lframe * fdur;
    plan.shift = static_cast<uint32_t>(std::trunc(exact * (1.0 + 1e-12)));
    const double applied = static_cast<double>(plan.shift) / r.lframe;
    // With lframe 80 and fdur 1.11, 88.8 is cut to 88 and 1.1 is reported. The tolerance keeps
    // mere rounding from raising a warning.
    if (std::fabs(applied - fdur) > 1e-9 * fdur && plan.shift != 0)
      say("--fdur=%g gives a frame shift of %g samples, cut to %u; the duration factor applied "
          "is %g",
          fdur, exact, plan.shift, applied);
  }
  // Alpha 0.42 with fwarp 0.1 gives 0.32 / 0.958, about 0.334.
  plan.alpha = fwarp != 0.0 ? (r.alpha - fwarp) / (1.0 - r.alpha * fwarp) : r.alpha;
  return plan;
}

double warpingforrate(double fs) {
  // Written as a negated range so that NaN also takes the fallback.
  if (!(fs > 0.0 && fs < 1e300)) return 0.42;
  constexpr double kPi = 3.141592653589793, kBreak = 1000.0;  // mel break frequency, Hz
  constexpr int kPoints = 512;
  const double top = std::log1p(fs / 2 / kBreak);
  // The points, evenly spaced in mel: target warped frequencies t and their plain angular
  // frequencies, the same for every alpha tried.
  double target[kPoints], omega[kPoints];
  // At 16 kHz top is ln 9, so a target of pi/2 lies at 1000 (3 - 1) = 2000 Hz, and its omega is
  // pi/4.
  for (int i = 0; i < kPoints; ++i) {
    target[i] = kPi * (i + 0.5) / kPoints;
    const double hz = kBreak * std::expm1(target[i] / kPi * top);
    omega[i] = 2.0 * kPi * hz / fs;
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
    // The golden ratio lets one inner point serve again, so each step costs a single new misfit.
    // From 0 and 0.95 the points are about 0.363 and 0.587; if the left one fits better, b becomes
    // 0.587, d becomes 0.363 and only c is computed. The old values must be moved before the new
    // point overwrites them.
    if (fc < fd) {
      b = d, d = c, fd = fc;
      c = b - kRatio * (b - a), fc = misfit(c);
    } else {
      a = c, c = d, fc = fd;
      d = a + kRatio * (b - a), fd = misfit(d);
    }
  }
  // 50 (a + b) is a hundred times the midpoint, so a sum near 0.84 gives 42 and then 0.42.
  return std::round(50.0 * (a + b)) / 100.0;
}

ratedefaults defaultsforrate(double fs) {
  ratedefaults r;
  if (fs == 16000.0) return r;  // the specified values, exactly
  // At least one sample, so a very low rate cannot give a zero shift.
  r.lframe = static_cast<uint32_t>(std::max(1.0, std::round(0.005 * fs)));
  r.zfill = static_cast<uint32_t>(std::max(1.0, std::round(0.010 * fs)));
  r.alpha = warpingforrate(fs);
  r.ccord = fs <= 16000.0 ? 39 : fs <= 32000.0 ? 49 : 59;
  return r;
}

uint32_t findbadcc(const double* cc, uint32_t count) {
  // The negated comparison also catches NaN, which a plain test for beyond the limit would let
  // through.
  for (uint32_t i = 0; i < count; ++i)
    if (!(std::fabs(cc[i]) <= CC_STREAM_LIMIT)) return i;
  return count;
}

uint32_t findbadfv(const double* fv, uint32_t count, double fs) {
  for (uint32_t i = 0; i < count; ++i)
    if (!(fv[i] >= 0.0 && fv[i] <= fs / 2)) return i;
  return count;
}

int addwhitenoise(double* x, uint32_t n, double level, randstate& rng) {
  for (uint32_t i = 0; i < n; ++i) x[i] += level * gaussrand(rng);
  return 0;
}

// Noise goes in only once a run has ended, so the equality test always compares original samples.
// With maxrun 3, the samples 0 0 0 0 5 reach i = 4 with run = 4, and the four zeros are filled;
// three zeros would stay.
int fillzeros(double* x, uint32_t n, uint32_t maxrun, randstate& rng) {
  if (maxrun == 0) return 0;
  uint32_t run = 1;
  int filled = 0;
  for (uint32_t i = 1; i < n; ++i) {
    if (x[i] == x[i - 1]) {
      ++run;
      continue;
    }
    if (run > maxrun) {
      addwhitenoise(x + i - run, run, kFillLevel, rng);
      filled = 1;
    }
    run = 1;
  }
  // A run that reaches the end meets no differing sample, so it is handled here. The test on n
  // matters because run starts at 1 even for an empty signal.
  if (n > 0 && run > maxrun) {
    addwhitenoise(x + n - run, run, kFillLevel, rng);
    return 1;
  }
  return filled;
}

int htsadapteradhoc(double* cc, uint32_t ccord, uint32_t nframes) {
  // Widened to size_t so that f * cols does not wrap at 32 bits.
  const size_t cols = static_cast<size_t>(ccord) + 1;
  for (uint32_t f = 0; f < nframes; ++f) {
    double* c = cc + f * cols;
    c[0] += kHtsOffset;
    for (uint32_t k = 1; k <= ccord; ++k) c[k] *= kHtsGain;
  }
  return 0;
}

int invhtsadapteradhoc(double* cc, uint32_t ccord, uint32_t nframes) {
  const size_t cols = static_cast<size_t>(ccord) + 1;
  for (uint32_t f = 0; f < nframes; ++f) {
    double* c = cc + f * cols;
    c[0] -= kHtsOffset;
    // Halving reverses the doubling exactly, but c0 may come back with a rounding difference from
    // the added 5.
    for (uint32_t k = 1; k <= ccord; ++k) c[k] *= 1.0 / kHtsGain;
  }
  return 0;
}

}  // namespace zub
