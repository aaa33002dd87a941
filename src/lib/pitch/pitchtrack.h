// What the two pitch trackers share (not installed): the checks of their arguments, their
// band filter, the signal's peak, the unvoiced candidate's strength, and the candidates of
// every frame with the one path search through them (pitchtrack.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "cancel.h"
#include "windowing.h"

namespace zub {
struct pitchreference;
}

namespace zub::pitchtrack {

inline constexpr double kLn2 = 0.6931471805599453;
inline constexpr double kVoicingThreshold = 0.45;
inline constexpr double kSilenceThreshold = 0.03;
inline constexpr double kOctaveCost = 0.01;
inline constexpr double kOctaveJumpCost = 0.35;     // times the cost scale, per octave
inline constexpr double kVoicingChangeCost = 0.14;  // times the cost scale
// The analysis window may not exceed this many samples (about 4 minutes at 16 kHz, an
// f0min of 0.011 Hz): beyond it f0min is not a pitch but a mistake.
inline constexpr uint32_t kMaxWindow = 1u << 22;

// The trackers' common checks: f0min <= 0 becomes 60, then f0max <= f0min becomes 500;
// false when the frames lie beyond the signal or the parameters describe no window.
inline bool trackable(uint32_t n, double fs, double lframe, uint32_t first, uint32_t nframes,
                      double& f0min, double& f0max) {
  if (!(f0min > 0.0)) f0min = 60.0;
  if (!(f0max > f0min)) f0max = 500.0;
  if (!(fs > 0.0) || !(lframe > 0.0) || nframes == 0 || first >= n ||
      framecentre(first, nframes - 1, lframe) >= n)
    return false;
  return fs / f0min < kMaxWindow / 3.0;
}

// Largest magnitude of x [n].
inline double peakmagnitude(const std::vector<double>& x) {
  double peak = 0.0;
  for (double v : x)
    if (std::fabs(v) > peak) peak = std::fabs(v);
  return peak;
}

// Strength of the unvoiced candidate: the voicing threshold, raised by up to 2 as the
// frame's peak falls below silence times the signal's peak (P/G clamped to [0, 1]; a
// signal silent everywhere, G = 0, counts as silent in every frame).
inline double unvoicedstrength(double localpeak, double globalpeak, double threshold,
                               double silence) {
  double q = globalpeak > 0.0 ? localpeak / globalpeak : 0.0;
  if (!(q >= 0.0)) q = 0.0;
  if (q > 1.0) q = 1.0;
  return threshold + std::max(0.0, 2.0 - q / (silence / (1.0 + threshold)));
}

// The shortest lag the cross-correlation tracker tries: the period of f0max, at least 2.
inline uint32_t nccflowlag(double fs, double f0max) {
  const double lowlagd = std::ceil(fs / f0max);
  return lowlagd < 2.0 ? 2u : static_cast<uint32_t>(lowlagd);
}

// Points of the trackers' band filters: 2048 at 16 kHz; other rates scale it and round up
// to a power of two. The conversion is bounded so that no rate, however odd, overflows it.
inline int bandfiltersize(double fs) {
  if (fs == 16000.0) return 2048;
  const double scaled = 2048.0 * fs / 16000.0;
  if (!(scaled >= 4.0)) return 4;
  if (scaled > 1073741824.0) return 1073741824;
  return static_cast<int>(getwinlengthceilpot2(static_cast<uint32_t>(std::trunc(scaled))));
}

// x [n] through a zero-phase FFT filter of the trackers' size at fs (bandfiltersize), the
// gains (dB) given at 6 breakpoints freqs (Hz); empty when memory fails or cancel is set.
std::vector<double> bandfiltered(const double* x, uint32_t n, double fs, const double* freqs,
                                 const double* gains, const cancelflag* cancel = nullptr);

inline constexpr int kMaxVoicedSlots = 7;

// The candidates of every frame of a track and the path search through them: frame by
// frame, open() the frame with the strength of its unvoiced candidate, offer() its voiced
// candidates, close() it (one step of the search); then trace() writes the cheapest path.
// A path costs the sum of minus the strengths of its candidates, plus costscale (see
// below) times 0.14 for each change of voicing and 0.35 for each octave of f0 jump.
class CandidatePath {
 public:
  // Room for nframes frames of voicedslots (1..kMaxVoicedSlots) voiced candidates and
  // the unvoiced one; false when memory fails. costscale = fs * 0.01 / lframe makes the
  // transition costs those of a 10 ms shift at every shift. cancel: the caller's flag.
  bool reserve(uint32_t nframes, int voicedslots, double costscale, const cancelflag* cancel);
  // false, opening nothing, once the caller's flag is set: the tracker stops there.
  bool open(double unvoicedstrength);
  // A voiced candidate of f0 Hz and its strength. The frame keeps the strongest (a tie
  // goes to the newer).
  void offer(double f0, double strength);
  // Adds term(f0) to what the search sees of each voiced candidate the frame kept, after
  // its offers: a cost that only chooses the candidates is taken back this way.
  template <typename Term>
  void adjustkept(Term term) {
    Frame& f = at(current_ - 1);
    for (int s = 0; s < unvoiced_; ++s)
      if (f.f0[s] != 0.0) f.path[s] += term(f.f0[s]);
  }
  void close();
  // f0 [nframes] Hz of the cheapest path, 0 where unvoiced; every frame must be closed.
  void trace(double* f0) const;

  // As the frames come (reserve with nframes 0: frames are kept from the oldest one not yet
  // given): after close, settle appends to f0 the frames that no later frame can change,
  // those before the point where the paths to every candidate of the last frame meet, as
  // trace would give them. When more than maxlag frames are left, the oldest is given from
  // the path to the cheapest candidate of the last frame, which a later frame could have
  // changed. finish appends the rest, traced from the cheapest end. Returns the frames
  // given so far.
  uint32_t settle(uint32_t maxlag, std::vector<double>& f0);
  uint32_t finish(std::vector<double>& f0);
  // Frames given by settle without the paths having met.
  uint32_t forced() const { return forced_; }

 private:
  struct Frame {
    double f0[kMaxVoicedSlots + 1];  // Hz; 0 = empty voiced slot (the unvoiced slot is 0)
    double pick[kMaxVoicedSlots + 1];  // the strength offered, which chose the candidate
    double path[kMaxVoicedSlots + 1];  // the strength the search sees
    int back[kMaxVoicedSlots + 1];
  };
  bool holds(const Frame& f, int slot) const { return slot == unvoiced_ || f.f0[slot] != 0.0; }
  Frame& at(uint32_t k) { return frames_[k - base_]; }
  const Frame& at(uint32_t k) const { return frames_[k - base_]; }
  // The cheapest slot of the last closed frame.
  int cheapest() const;
  // Gives frames base_ .. end - 1 along the path that reaches slot at frame end - 1... from
  // the slot `from` of frame `last`, and drops them.
  void give(uint32_t end, uint32_t last, int from, std::vector<double>& f0);
  std::deque<Frame> frames_;
  uint32_t base_ = 0;          // the first frame kept
  std::vector<int> slots_;     // give's path back, kept from call to call
  bool bounded_ = false;       // frames dropped once given (reserve with 0 frames)
  uint32_t forced_ = 0;
  std::vector<double> cost_;  // path cost of each slot of the last closed frame
  uint32_t current_ = 0;      // frames opened so far
  int unvoiced_ = 0;          // the unvoiced slot, after the voiced ones
  double costscale_ = 0.0;
  const cancelflag* cancel_ = nullptr;
};

// The autocorrelation tracker's work on one frame (getpitch): the autocorrelation of the
// band-filtered signal under a Hann window of three periods of f0min, its peaks offered as
// candidates, the frame opened and closed on path. One per tracker or stream.
// The stride of the autocorrelation tracker's frames at rate fs: 1 below 32 kHz;
// floor(fs / 16 kHz) from 32 kHz on. The band filter leaves nothing above 5 kHz but a
// -30 dB floor, so the frames lose nothing of the voice when they read the filtered signal
// at 16 to 24 kHz, and their transforms shrink with the rate: at 48 kHz a frame's
// autocorrelation takes 1024 points in place of 4096.
uint32_t acfstride(double fs);

class AcfFrames {
 public:
  // The lags and windows of the search range; -1 when they describe no window or memory
  // fails. stride: the frames read every stride-th filtered sample around their centre,
  // so that lags and windows are those of the rate fs / stride (acfstride).
  int init(double fs, double f0min, double f0max, uint32_t stride = 1);
  // The frame centred on sample c of a filtered signal of n samples (zero outside 0..n-1),
  // of which xf [i - base] holds sample i wherever the window reaches (c - half() .. c +
  // half() within the signal); globalpeak: the signal's peak magnitude. false when the
  // path's cancel flag is set.
  bool frame(const double* xf, uint64_t base, uint64_t n, uint64_t c, double globalpeak,
             CandidatePath& path);
  // The window's reach either side of the centre, in samples at fs.
  uint32_t half() const { return h_ * stride_; }

 private:
  uint32_t lowlag_ = 0, highlag_ = 0, L_ = 0, h_ = 0, N_ = 0, B_ = 0, stride_ = 1;
  double fs_ = 0, f0min_ = 0;
  std::vector<double> window_, windowac_, buf_, r_;
};

// The cross-correlation tracker's work on one frame (getpitchnccf): the segment around it
// correlated with its 10 ms reference window at every lag, the peaks offered as
// candidates, the frame opened and closed on path. One per tracker or stream.
class NccfFrames {
 public:
  // The lags and windows of the search range; false when memory fails.
  bool init(double fs, double f0min, double f0max);
  // The frame centred on sample c of a band-filtered signal of n samples (zero outside
  // 0..n-1), of which xf [i - base] holds sample i wherever the segment reaches (c -
  // reach() .. c + reach() within the signal); loud: the root-mean-square of the frame's
  // reference window; loudest and globalpeak: the signal's largest such value and largest
  // magnitude. false when the path's cancel flag is set.
  bool frame(const double* xf, uint64_t base, uint64_t n, uint64_t c, double loud,
             double loudest, double globalpeak, CandidatePath& path);
  // The segment's reach either side of the centre, and the reference window's length.
  uint32_t reach() const { return h_ + span_; }
  uint32_t window() const { return W_; }

 private:
  uint32_t lowlag_ = 0, highlag_ = 0, W_ = 0, h_ = 0, span_ = 0, S_ = 0, N_ = 0;
  double fs_ = 0, f0min_ = 0;
  std::vector<double> seg_, ref_, energy_, phi_;
};

// getpitchnccf on a signal given in blocks: pitchstream's cross-correlation form (see
// pitchstream::open). false when memory fails or unopened.
class NccfStream {
 public:
  NccfStream();
  ~NccfStream();
  NccfStream(const NccfStream&) = delete;
  NccfStream& operator=(const NccfStream&) = delete;
  bool open(double fs, double lframe, double f0min, double f0max, uint32_t lookahead,
            uint32_t runhold, uint32_t floorhistory, const pitchreference& reference, bool live);
  bool push(const double* x, size_t count, std::vector<double>& f0);
  bool finish(std::vector<double>& f0);
  uint32_t forced() const;

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// The cross-correlation tracker's pitchreference from a signal given in blocks
// (pitchreferencemeter's cross-correlation form). false when memory fails.
class NccfReference {
 public:
  NccfReference();
  ~NccfReference();
  NccfReference(const NccfReference&) = delete;
  NccfReference& operator=(const NccfReference&) = delete;
  bool open(double fs, double lframe, double f0min);
  bool push(const double* x, size_t count);
  bool finish(pitchreference& reference);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// The live band filter's transform: the power of two at or below 16 ms of samples (256 at
// 16 kHz, 512 at 32 to 48 kHz), whose filter holds its output back 4 to 12 ms (8 at most
// at 48 kHz) where the batch's takes 32 to 96 ms.
inline int livefiltersize(double fs) {
  int n = 64;
  while (n < (1 << 20) && 2.0 * n <= 0.016 * fs) n *= 2;
  return n;
}

// Jump ratio (>= 1) between two f0 values.
inline double jumpratio(double a, double b) {
  const double q = a / b;
  return q < 1.0 ? 1.0 / q : q;
}

// elimislands on a track given frame by frame: a voiced run is held until it outgrows an
// island (then given, its values widening the range) or ends short; an island is held with
// the unvoiced frames after it until the next voiced frame or lookahead frames, then judged
// as elimislands judges it against the range of the long runs so far.
class IslandStream {
 public:
  void open(double fs, double lframe, uint32_t lookahead) {
    longest_ = static_cast<uint32_t>(std::floor(fs * 0.05 / lframe)) + 1;
    lookahead_ = lookahead;
  }
  void push(double f, std::vector<double>& out) {
    if (f != 0.0) {
      if (run_ == 0 && !held_.empty()) judge(f, out);  // an island and its gap: judged now
      held_.push_back(f);
      ++run_;
      if (run_ > longest_) {  // a long run: given as it comes, its values kept as the range
        for (double v : held_) widen(v), give(v, out);
        held_.clear();
      }
      return;
    }
    if (run_ > 0 && run_ > longest_) run_ = 0;
    if (run_ > 0) run_ = 0, gap_ = 0;
    if (held_.empty()) return give(0.0, out);
    held_.push_back(0.0);
    if (++gap_ > lookahead_) judge(0.0, out);
  }
  void finish(std::vector<double>& out) {
    if (!held_.empty()) judge(0.0, out);  // a short run at the end: no right side
    run_ = 0;
  }

 private:
  void widen(double v) {
    gmax_ = std::max(gmax_, v);
    gmin_ = std::min(gmin_, v);
  }
  void give(double v, std::vector<double>& out) {
    if (v != 0.0) left_ = v;
    out.push_back(v);
  }
  // held_: a short voiced run, then unvoiced frames; right: the next voiced frame, or 0.
  void judge(double right, std::vector<double>& out) {
    size_t end = 0;
    while (end < held_.size() && held_[end] != 0.0) ++end;
    bool inrange = false;
    for (size_t k = 0; k < end; ++k) inrange = inrange || (held_[k] >= gmin_ && held_[k] <= gmax_);
    const bool ranged = gmax_ != 0.0;
    const bool jumps = (left_ != 0.0 && jumpratio(held_[0], left_) > 1.7) ||
                       (right != 0.0 && jumpratio(held_[end - 1], right) > 1.7);
    const bool clear = ranged && !inrange && jumps;
    for (size_t k = 0; k < held_.size(); ++k) give(k < end && !clear ? held_[k] : 0.0, out);
    held_.clear();
    gap_ = 0;
  }
  uint32_t longest_ = 1, lookahead_ = 1;
  std::vector<double> held_;
  uint32_t run_ = 0, gap_ = 0;  // voiced frames at the end of held_; unvoiced after a run
  double left_ = 0.0;           // the last voiced frame given
  double gmax_ = 0.0, gmin_ = std::numeric_limits<double>::max();
};

// elimislands as the frames come, for the live stream, which holds no frame back: a voiced
// run's frames are given at once, and while the run is short enough to be an island a frame
// is unvoiced when the run so far lies outside the range of the long runs before it and
// its first frame jumps by more than 1.7 from the voiced frame given before it: the left
// half of elimislands' test (its right half lies in the future). A run that outgrows an
// island keeps what it has given; its values widen the range.
class LiveIslands {
 public:
  void open(double fs, double lframe) {
    longest_ = static_cast<uint32_t>(std::floor(fs * 0.05 / lframe)) + 1;
  }
  double push(double f) {
    if (f == 0.0) {
      run_ = 0;
      values_.clear();
      return 0.0;
    }
    if (run_ == 0) {
      outside_ = true;
      clearing_ = gmax_ != 0.0 && left_ != 0.0 && jumpratio(f, left_) > 1.7;
    }
    ++run_;
    outside_ = outside_ && !(f >= gmin_ && f <= gmax_);
    if (run_ <= longest_) {
      values_.push_back(f);
    } else {
      if (!values_.empty()) {
        for (double v : values_) widen(v);
        values_.clear();
      }
      widen(f);
    }
    const bool clear = run_ <= longest_ && clearing_ && outside_;
    if (clear) return 0.0;
    left_ = f;
    return f;
  }

 private:
  void widen(double v) {
    gmax_ = std::max(gmax_, v);
    gmin_ = std::min(gmin_, v);
  }
  uint32_t longest_ = 1, run_ = 0;
  bool outside_ = false, clearing_ = false;
  std::vector<double> values_;  // the run so far, while it may still be an island
  double left_ = 0.0;           // the last voiced frame given
  double gmax_ = 0.0, gmin_ = std::numeric_limits<double>::max();
};

}  // namespace zub::pitchtrack
