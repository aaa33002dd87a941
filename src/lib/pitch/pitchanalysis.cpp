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

// Breakpoints of the tracker's band filter at rate fs, absolute frequencies in Hz and gains
// in dB: 55 Hz to 3 kHz, -30 dB below 45 Hz and above 5 kHz; where the frames read every
// stride-th sample (acfstride), down to -80 dB from 85 % of the frames' Nyquist frequency
// to it, so that what lies above it does not fold into the band they read.
struct bandbreakpoints {
  double freqs[8] = {0.0, 45.0, 55.0, 3000.0, 5000.0, 1000000.0};
  double gains[8] = {-30.0, -30.0, 0.0, 0.0, -30.0, -30.0};
  explicit bandbreakpoints(double fs) {
    const uint32_t stride = acfstride(fs);
    if (stride == 1) return;
    const double nyquist = fs / stride / 2;
    const double f[] = {0.85 * nyquist, nyquist, 1000000.0};
    const double g[] = {-30.0, -80.0, -80.0};
    std::copy(f, f + 3, freqs + 5);
    std::copy(g, g + 3, gains + 5);
  }
};

}  // namespace

std::vector<double> applyfftfilter(const double* x, uint32_t n, double fs,
                                   const cancelflag* cancel) {
  const bandbreakpoints band(fs);
  return bandfiltered(x, n, fs, band.freqs, band.gains, cancel);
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

// --- As the samples come --------------------------------------------------------------------

struct pitchstream::state {
  double fs = 0, lframe = 0;
  fftfilterstream filter;
  AcfFrames frames;
  CandidatePath path;
  IslandStream islands;
  LiveIslands liveislands;
  uint32_t lookahead = 1;
  std::vector<double> xf;   // filtered samples from xfbase on
  uint64_t xfbase = 0;
  uint64_t received = 0;    // input samples so far
  uint64_t next = 0;        // the next frame to analyse
  double peak = 0.0;        // of the filtered samples before `peaked`, or as given
  uint64_t peaked = 0;
  bool fixedpeak = false;
  bool live = false;        // islands given as they come (open's live)
  std::vector<double> filtered, decided;
  bool open = false;

  // Frames whose window lies within the filtered samples (or, at the end, the signal).
  bool analyse(bool end, std::vector<double>& f0) {
    const uint64_t have = xfbase + xf.size();
    uint64_t nframes = std::numeric_limits<uint64_t>::max();
    if (end) {
      const int count = received > std::numeric_limits<uint32_t>::max()
                            ? -1
                            : getnumanalysisframes(static_cast<uint32_t>(received), lframe, 0);
      nframes = count < 0 ? 0 : static_cast<uint64_t>(count);
    }
    for (; next < nframes; ++next) {
      const uint64_t c = framecentre(0, next, lframe);
      if (!end && c + frames.half() + 1 > have) break;
      // The peak so far: of the samples up to the end of this frame's window, whatever
      // blocks they came in, so that the track does not depend on them.
      const uint64_t reach = std::min<uint64_t>(c + frames.half() + 1, have);
      if (!fixedpeak)
        for (; peaked < reach; ++peaked) peak = std::max(peak, std::fabs(xf[peaked - xfbase]));
      if (!frames.frame(xf.data(), xfbase, end ? received : have, c, peak, path)) return false;
      path.settle(lookahead, decided);
    }
    if (end) path.finish(decided);
    if (live)
      for (double f : decided) f0.push_back(liveislands.push(f));
    else
      for (double f : decided) islands.push(f, f0);
    decided.clear();
    if (end && !live) islands.finish(f0);
    // Drop the filtered samples no later frame reads.
    const uint64_t c = framecentre(0, next, lframe);
    const uint64_t keep = c > frames.half() ? c - frames.half() : 0;
    if (keep > xfbase) {
      const size_t drop = static_cast<size_t>(std::min<uint64_t>(keep - xfbase, xf.size()));
      xf.erase(xf.begin(), xf.begin() + static_cast<std::ptrdiff_t>(drop));
      xfbase += drop;
    }
    return true;
  }
  void take(const std::vector<double>& more) {
    xf.insert(xf.end(), more.begin(), more.end());
  }
};

pitchstream::pitchstream() = default;
pitchstream::~pitchstream() = default;

int bandpeak::open(double fs) {
  peak_ = 0.0;
  const bandbreakpoints band(fs);
  return filter_.open(fs, bandfiltersize(fs), band.freqs, band.gains) ? 0 : -1;
}

void bandpeak::push(const double* x, size_t count) {
  out_.clear();
  filter_.push(x, count, out_);
  for (double v : out_) peak_ = std::max(peak_, std::fabs(v));
}

double bandpeak::finish() {
  out_.clear();
  filter_.finish(out_);
  for (double v : out_) peak_ = std::max(peak_, std::fabs(v));
  return peak_;
}

int pitchstream::open(double fs, double lframe, double f0min, double f0max, uint32_t lookahead,
                      double peak, bool live) {
  s_.reset();
  nccf_.reset();
  if (!(fs > 0.0) || !(lframe > 0.0) || lookahead == 0) return -1;
  if (!(f0min > 0.0)) f0min = 60.0;
  if (!(f0max > f0min)) f0max = 500.0;
  if (!(fs / f0min < kMaxWindow / 3.0)) return -1;
  const bandbreakpoints band(fs);
  try {
    auto s = std::make_unique<state>();
    s->fs = fs;
    s->lframe = lframe;
    s->lookahead = lookahead;
    s->peak = peak > 0.0 ? peak : 0.0;
    s->fixedpeak = peak > 0.0;
    if (s->frames.init(fs, f0min, f0max, acfstride(fs)) != 0 ||
        !s->filter.open(fs, live ? livefiltersize(fs) : bandfiltersize(fs), band.freqs,
                        band.gains) ||
        !s->path.reserve(0, 5, fs * 0.01 / lframe, nullptr))
      return -1;
    s->islands.open(fs, lframe, lookahead);
    s->liveislands.open(fs, lframe);
    s->live = live;
    s->open = true;
    s_ = std::move(s);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int pitchstream::open(uint8_t f0meth, double fs, double lframe, double f0min, double f0max,
                      uint32_t lookahead, const pitchreference& reference, bool live) {
  if (f0meth == 0)
    return open(fs, lframe, f0min, f0max, lookahead, reference.known ? reference.peak : 0.0, live);
  s_.reset();
  nccf_.reset();
  if (f0meth != 1 || !(fs > 0.0) || !(lframe > 0.0) || lookahead == 0) return -1;
  if (!(f0min > 0.0)) f0min = 60.0;
  if (!(f0max > f0min)) f0max = 500.0;
  if (!pitchrangeusable(1, fs, f0min, f0max)) return -1;
  try {
    auto n = std::make_unique<NccfStream>();
    // Live, each voiced frame is judged by its run so far as it comes.
    if (!n->open(fs, lframe, f0min, f0max, lookahead, live ? 1 : std::max(lookahead, kRunHold),
                 kFloorHistory, reference, live))
      return -1;
    nccf_ = std::move(n);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int pitchstream::push(const double* x, size_t count, std::vector<double>& f0) {
  if (nccf_) return nccf_->push(x, count, f0) ? 0 : -1;
  if (!s_ || !s_->open) return -1;
  try {
    s_->filtered.clear();
    s_->filter.push(x, count, s_->filtered);
    s_->received += count;
    s_->take(s_->filtered);
    return s_->analyse(false, f0) ? 0 : -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int pitchstream::finish(std::vector<double>& f0) {
  if (nccf_) return nccf_->finish(f0) ? 0 : -1;
  if (!s_ || !s_->open) return -1;
  try {
    s_->filtered.clear();
    s_->filter.finish(s_->filtered);
    s_->take(s_->filtered);
    const bool ok = s_->analyse(true, f0);
    s_->open = false;
    return ok ? 0 : -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

uint32_t pitchstream::forced() const {
  if (nccf_) return nccf_->forced();
  return s_ ? s_->path.forced() : 0;
}

struct pitchreferencemeter::state {
  uint8_t f0meth = 0;
  bandpeak peak;
  NccfReference nccf;
};

pitchreferencemeter::pitchreferencemeter() = default;
pitchreferencemeter::~pitchreferencemeter() = default;

int pitchreferencemeter::open(uint8_t f0meth, double fs, double lframe, double f0min,
                              double f0max) {
  s_.reset();
  if (f0meth > 1 || !(fs > 0.0) || !(lframe > 0.0)) return -1;
  if (!(f0min > 0.0)) f0min = 60.0;
  if (!(f0max > f0min)) f0max = 500.0;
  if (!pitchrangeusable(f0meth, fs, f0min, f0max)) return -1;
  try {
    auto s = std::make_unique<state>();
    s->f0meth = f0meth;
    if (f0meth == 0 ? s->peak.open(fs) != 0 : !s->nccf.open(fs, lframe, f0min)) return -1;
    s_ = std::move(s);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int pitchreferencemeter::push(const double* x, size_t count) {
  if (!s_) return -1;
  if (s_->f0meth == 1) return s_->nccf.push(x, count) ? 0 : -1;
  try {
    s_->peak.push(x, count);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

pitchreference pitchreferencemeter::finish() {
  pitchreference r;
  if (!s_) return r;
  if (s_->f0meth == 1) {
    if (!s_->nccf.finish(r)) r = {};
  } else {
    try {
      r.peak = s_->peak.finish();
      r.known = true;
    } catch (const std::bad_alloc&) {
      r = {};
    }
  }
  s_.reset();
  return r;
}

}  // namespace zub
