// Pitch analysis: log-f0 conversions and prosody edits, the trackers' band filter, the
// choice of tracker (pitchacf.cpp, pitchnccf.cpp), and the removal of voiced islands.
#include "pitchanalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "dft.h"
#include "pitchtrack.h"
#include "polynom.h"
#include "simdclones.h"
#include "spectralanalysis.h"
#include "windowing.h"

namespace zub {

using namespace pitchtrack;

int f02logf0(uint32_t nframes, double* track) {
  for (uint32_t i = 0; i < nframes; ++i)
    track[i] = track[i] > 0.0 ? std::log(track[i]) : LOGF0_UNVOICED;
  return 0;
}

int logf02f0(uint32_t nframes, double* track) {
  for (uint32_t i = 0; i < nframes; ++i)
    track[i] = track[i] > LOGF0_UNVOICED ? std::exp(track[i]) : 0.0;
  return 0;
}

uint32_t findbadlogf0(const double* track, uint32_t nframes, double fs) {
  const double top = std::log(fs / 2);
  for (uint32_t i = 0; i < nframes; ++i) {
    const double v = track[i];
    if (!std::isfinite(v) || v > top || (v > LOGF0_UNVOICED && v <= 0.0)) return i;
  }
  return nframes;
}

int shiftlogpitch(uint32_t nframes, double* track, double shift) {
  if (shift == 0.0) return 0;
  for (uint32_t i = 0; i < nframes; ++i)
    if (track[i] > LOGF0_UNVOICED) track[i] += shift;
  return 0;
}

int scalelogpitchrange(uint32_t nframes, double* track, double factor) {
  if (factor == 1.0) return 0;
  double sum = 0.0;
  uint32_t voiced = 0;
  for (uint32_t i = 0; i < nframes; ++i) {
    if (track[i] > LOGF0_UNVOICED) {
      sum += track[i];
      ++voiced;
    }
  }
  if (voiced == 0) return 0;
  const double mean = sum / voiced;
  for (uint32_t i = 0; i < nframes; ++i)
    if (track[i] > LOGF0_UNVOICED) track[i] = mean + factor * (track[i] - mean);
  return 0;
}

// --- Band filter ---------------------------------------------------------------------------

namespace {

// Breakpoints of the tracker's band filter, absolute frequencies in Hz and gains in dB.
constexpr double kBandFreqs[] = {0.0, 45.0, 55.0, 3000.0, 5000.0, 1000000.0};
constexpr double kBandGains[] = {-30.0, -30.0, 0.0, 0.0, -30.0, -30.0};

}  // namespace

std::vector<double> applyfftfilter(const double* x, uint32_t n, double fs,
                                   const cancelflag* cancel) {
  return bandfiltered(x, n, fs, kBandFreqs, kBandGains, cancel);
}

// --- The trackers -----------------------------------------------------------------------------

bool pitchrangeusable(uint8_t f0meth, double fs, double f0min, double f0max) {
  if (!(fs > 0.0 && f0min > 0.0 && f0max > f0min) || fs / f0min >= kMaxWindow / 3.0) return false;
  return f0meth != 1 || nccflowlag(fs, f0max) < static_cast<uint32_t>(std::floor(fs / f0min));
}

int getpitchwith(uint8_t f0meth, const double* x, uint32_t n, double fs, double lframe,
                 uint32_t first, uint32_t nframes, double f0min, double f0max, double* f0,
                 const cancelflag* cancel) {
  return f0meth == 1 ? getpitchnccf(x, n, fs, lframe, first, nframes, f0min, f0max, f0, cancel)
                     : getpitch(x, n, fs, lframe, first, nframes, f0min, f0max, f0, cancel);
}

// --- Voiced island removal ---------------------------------------------------------------------

namespace {

// Calls visit(first, end) for every maximal run of voiced (non-zero) frames, in order.
// The track may change inside a visit: the scan goes on from the run's end.
template <typename Visit>
void forvoicedruns(const double* track, uint32_t nframes, Visit visit) {
  for (uint32_t i = 0; i < nframes;) {
    if (track[i] == 0.0) {
      ++i;
      continue;
    }
    uint32_t j = i;
    while (j < nframes && track[j] != 0.0) ++j;
    visit(i, j);
    i = j;
  }
}

// Jump ratio (>= 1) between two f0 values.
double jumpratio(double a, double b) {
  const double q = a / b;
  return q < 1.0 ? 1.0 / q : q;
}

}  // namespace

int elimislands(uint32_t nframes, double* track, double fs, double lframe) {
  const uint32_t longest = static_cast<uint32_t>(std::floor(fs * 0.05 / lframe)) + 1;
  // Reference range from the long runs.
  double gmax = 0.0, gmin = std::numeric_limits<double>::max();
  forvoicedruns(track, nframes, [&](uint32_t i, uint32_t j) {
    if (j - i <= longest) return;
    for (uint32_t k = i; k < j; ++k) {
      if (track[k] > gmax) gmax = track[k];
      if (track[k] < gmin) gmin = track[k];
    }
  });
  if (gmax == 0.0 || gmin == std::numeric_limits<double>::max()) return 0;

  // Islands outside the range that jump by more than 1.7 from the nearest voiced frame on
  // either side are cleared; a side without a voiced frame does not take part. Later
  // islands see the earlier removals.
  forvoicedruns(track, nframes, [&](uint32_t i, uint32_t j) {
    if (j - i > longest) return;
    for (uint32_t k = i; k < j; ++k)
      if (track[k] >= gmin && track[k] <= gmax) return;
    uint32_t l = i;
    while (l > 0 && track[l - 1] == 0.0) --l;
    uint32_t r = j;
    while (r < nframes && track[r] == 0.0) ++r;
    const bool jumps = (l > 0 && jumpratio(track[i], track[l - 1]) > 1.7) ||
                       (r < nframes && jumpratio(track[j - 1], track[r]) > 1.7);
    if (jumps) {
      for (uint32_t k = i; k < j; ++k) track[k] = 0.0;
    }
  });
  return 0;
}

int elimlowfrecfromsignal(double* x, uint32_t n, double fs) {
  constexpr uint32_t kOrder = 48;
  double h[kOrder + 1];
  gethpwinfilter(kOrder, 500.0, fs, h);
  return winfilternodelay(x, n, kOrder, h);
}

}  // namespace zub
