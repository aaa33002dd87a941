// Analysis as the samples come (analysisstream in vocoder.h): the zero filling, the pitch
// stream, and the voicing and cepstral stages run on the samples around each frame once its
// f0 is final.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "ccanalysis.h"
#include "fvanalysis.h"
#include "harmonicanalysis.h"
#include "matvect.h"
#include "pitchanalysis.h"
#include "spectralanalysis.h"
#include "vocoder.h"
#include "windowing.h"

namespace zub {

namespace {

constexpr double kFillLevel = 1.3 / 32768;  // fillzeros' noise, 1.3 in 16-bit units
constexpr double kSizingF0 = 60.0;          // Hz: the stages' windows, sized for this low an f0
// The loudest sample taken, 60 dB above full scale: the audio readers' limit (a file
// beyond it is broken, not loud), which live input has not been through.
constexpr double kMaxLevel = 1000.0;

// Whether every sample of x [count] is a level of sound.
bool levels(const double* x, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!(std::fabs(x[i]) <= kMaxLevel)) return false;
  return true;
}

// fillzeros on the samples as they come: what is released is appended to out. A run
// longer than maxrun gets its noise as fillzeros gives it, in the same order; a run that
// may still end short is held (at most maxrun samples).
class ZeroFill {
 public:
  void open(uint32_t maxrun, const randstate& rng) {
    maxrun_ = maxrun;
    rng_ = rng;
  }
  void push(const double* x, size_t count, std::vector<double>& out) {
    for (size_t i = 0; i < count; ++i) {
      const double v = x[i];
      if (maxrun_ == 0) {
        out.push_back(v);
        continue;
      }
      if (!run_.empty() && v == value_) {
        if (filling_) {
          double y = v;
          addwhitenoise(&y, 1, kFillLevel, rng_);
          out.push_back(y);
        } else {
          run_.push_back(v);
          if (run_.size() > maxrun_) {
            addwhitenoise(run_.data(), static_cast<uint32_t>(run_.size()), kFillLevel, rng_);
            out.insert(out.end(), run_.begin(), run_.end());
            run_.assign(1, v);  // stands for the run, which goes on filled
            filling_ = filled_ = true;
          }
        }
        continue;
      }
      if (!filling_) out.insert(out.end(), run_.begin(), run_.end());
      run_.assign(1, v);
      value_ = v;
      filling_ = false;
    }
  }
  void finish(std::vector<double>& out) {
    if (!filling_) out.insert(out.end(), run_.begin(), run_.end());
    run_.clear();
  }
  bool filled() const { return filled_; }
  const randstate& rng() const { return rng_; }

 private:
  uint32_t maxrun_ = 0;
  randstate rng_{};
  std::vector<double> run_;
  double value_ = 0.0;
  bool filling_ = false, filled_ = false;
};

}  // namespace

struct analysisstream::state {
  double fs = 0, period = 0;
  analysisoptions o;
  ZeroFill zeros;
  pitchstream pitch;
  std::vector<double> f0s;  // f0 of frames next .. given by the pitch stream, not yet analysed
  uint64_t next = 0;        // the next frame to analyse
  std::vector<double> raw;  // filled samples from rawbase on
  uint64_t rawbase = 0;
  uint64_t received = 0;
  uint64_t reach = 0;  // samples either side of a centre that the stages may read
  uint64_t mostheld = 0;
  std::vector<double> clean, fvblock, ccblock;
  // The stages' set-ups, kept from call to call: a call analyses a frame or a few.
  fvworkspace fvkeep;
  ccworkspace cckeep;
  // With f0acc: the refinement's workspace, for harmonics up to fs/2 (the batch sizes it
  // for the largest voicing of the file, unknown here: a larger record fits the same
  // steps), and each frame refined and its cepstra made once its voicing is final.
  hamemptr refine;
  refinemode mode = refinemode::classic;
  bool open = false;
  // A given track (follow): frame k's f0 is track [k], queued once its centre has come.
  std::vector<double> track;
  bool following = false;
  bool voicing = true;  // the refinement's harmonics up to each frame's voicing, else 4500 Hz

  // The pitch of the samples just filled (clean): the pitch stream's frames now final, or
  // the given track's frames whose centres have come (at the end, every one).
  bool pitched(bool end) {
    if (!following) return end ? pitch.push(clean.data(), clean.size(), f0s) == 0 &&
                                     pitch.finish(f0s) == 0
                               : pitch.push(clean.data(), clean.size(), f0s) == 0;
    const uint64_t have = rawbase + raw.size() + clean.size();
    for (uint64_t k = next + f0s.size(); k < track.size() && (end || centre(k) < have); ++k)
      f0s.push_back(track[k]);
    return true;
  }

  // Frames analysed, held until their voicing is final: it is the median of each frame's
  // estimate and its two neighbours on either side (getfvoicing's), the first and last
  // two frames keeping their own.
  std::vector<double> donef0, donecc;
  std::vector<double> fvraw;  // estimates of frames fvbase .. next - 1
  uint64_t fvbase = 0;
  uint64_t given = 0;         // frames given; donef0 [0] is frame `given`

  uint64_t centre(uint64_t k) const { return framecentre(0, k, period); }
  // Frames apart whose centres fall on whole samples (1 for a whole period), for a period
  // of at most 10 binary fractional digits, whose products with frame numbers are exact;
  // 0 for another period.
  uint32_t aligned = 0;

  bool give(bool end, analysisframes& out) {
    const uint32_t half = kFvMedianLength / 2;
    const uint32_t cols = o.ccord + 1;
    size_t count = 0;
    double window[kFvMedianLength];
    for (; given + count < next; ++count) {
      const uint64_t t = given + count;
      double fv;
      if (t < half || (end && t + half >= next)) {
        fv = fvraw[t - fvbase];
      } else if (t + half < next) {
        std::copy_n(fvraw.begin() + static_cast<std::ptrdiff_t>(t - half - fvbase),
                    kFvMedianLength, window);
        fv = medianelem(window, kFvMedianLength);
      } else {
        break;
      }
      out.fv.push_back(fv);
      if (refine && !refined(t, fv)) return false;
    }
    out.f0.insert(out.f0.end(), donef0.begin(), donef0.begin() + static_cast<std::ptrdiff_t>(count));
    out.cc.insert(out.cc.end(), donecc.begin(),
                  donecc.begin() + static_cast<std::ptrdiff_t>(count * cols));
    donef0.erase(donef0.begin(), donef0.begin() + static_cast<std::ptrdiff_t>(count));
    donecc.erase(donecc.begin(), donecc.begin() + static_cast<std::ptrdiff_t>(count * cols));
    given += count;
    // The estimates the next frames' medians read: from given - half on.
    const uint64_t keep = given > half ? given - half : 0;
    if (keep > fvbase) {
      fvraw.erase(fvraw.begin(), fvraw.begin() + static_cast<std::ptrdiff_t>(keep - fvbase));
      fvbase = keep;
    }
    return true;
  }

  // Frame t (donef0 [t - given]) refined with its final voicing fv, as analysewaveform
  // refines after the voicing, and its cepstra made from the refined f0.
  bool refined(uint64_t t, double fv) {
    const uint32_t cols = o.ccord + 1;
    double& f0 = donef0[t - given];
    const uint32_t n = static_cast<uint32_t>(raw.size());
    const uint32_t pos = static_cast<uint32_t>(centre(t) - rawbase);
    f0 = refineframe(raw.data(), n, fs, pos, f0, o.f0min, o.f0max, o.f0acc,
                     voicing ? fv : REFINE_FMAX_UNVOICED_TRACK, refine.get(), mode);
    double* cc = donecc.data() + (t - given) * cols;
    if (waveform2cc(raw.data(), n, fs, period, pos, 1, &f0, o.ccord, cc, o.alpha, o.ccmeth,
                    nullptr, &cckeep) != 0)
      return false;
    if (o.htsscale) htsadapteradhoc(cc, o.ccord, 1);
    return true;
  }

  // Voicing and cepstra of the frames whose samples are all here (or, at the end, all).
  bool analyse(bool end, analysisframes& out) {
    const uint64_t have = rawbase + raw.size();
    size_t ready = 0;
    while (ready < f0s.size() && (end || centre(next + ready) + reach < have)) ++ready;
    if (ready > 0) {
      const uint32_t cols = o.ccord + 1;
      fvblock.resize(ready);
      ccblock.resize(ready * cols);
      const uint32_t n = static_cast<uint32_t>(raw.size());
      // The stages centre frame k of a call on first + round(k period): the frames of a
      // whole period go in one call, those of a fractional one from a frame whose centre
      // falls on a whole sample (every `aligned` frames), the others one by one.
      for (size_t k = 0; k < ready;) {
        const uint64_t frame = next + k;
        const size_t m = aligned != 0 && frame % aligned == 0 ? ready - k : 1;
        const uint32_t first = static_cast<uint32_t>(centre(frame) - rawbase);
        if (getfvoicingframes(raw.data(), n, fs, period, first, static_cast<uint32_t>(m),
                              &f0s[k], &fvblock[k], nullptr, &fvkeep) != 0 ||
            (!refine &&
             waveform2cc(raw.data(), n, fs, period, first, static_cast<uint32_t>(m), &f0s[k],
                         o.ccord, &ccblock[k * cols], o.alpha, o.ccmeth, nullptr, &cckeep) != 0))
          return false;
        k += m;
      }
      // Refined, the cepstra wait for the voicing (give): here they only hold the place.
      if (o.htsscale && !refine)
        htsadapteradhoc(ccblock.data(), o.ccord, static_cast<uint32_t>(ready));
      donef0.insert(donef0.end(), f0s.begin(), f0s.begin() + static_cast<std::ptrdiff_t>(ready));
      fvraw.insert(fvraw.end(), fvblock.begin(), fvblock.end());
      donecc.insert(donecc.end(), ccblock.begin(), ccblock.end());
      f0s.erase(f0s.begin(), f0s.begin() + static_cast<std::ptrdiff_t>(ready));
      next += ready;
    }
    if (!give(end, out)) return false;
    // Drop the samples no later frame reads (refined, nor a frame not yet given).
    const uint64_t c = centre(refine ? given : next);
    const uint64_t keep = c > reach ? c - reach : 0;
    if (keep > rawbase) {
      const size_t drop = static_cast<size_t>(std::min<uint64_t>(keep - rawbase, raw.size()));
      raw.erase(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(drop));
      rawbase += drop;
    }
    return true;
  }
};

analysisstream::analysisstream() = default;
analysisstream::~analysisstream() = default;

zubstatus analysisstream::open(double fs, const analysisoptions& o, uint32_t lookahead,
                               const pitchreference& reference, const randstate& fillrng,
                               bool live, zubdiagnosis* why) {
  s_.reset();
  if (const zubstatus s = checkanalysis(o, fs, why); s != zubstatus::ok) return s;
  if (lookahead == 0) {
    if (why) *why = {.cause = zubstatus::badoption};
    return zubstatus::badoption;
  }
  try {
    auto s = std::make_unique<state>();
    s->fs = fs;
    s->o = o;
    s->period = frameperiod(o, fs);
    if (std::ldexp(s->period, 10) == std::floor(std::ldexp(s->period, 10)))
      for (uint32_t m = 1; m <= 1024 && s->aligned == 0; m *= 2)
        if (m * s->period == std::floor(m * s->period)) s->aligned = m;
    s->zeros.open(o.zfill, fillrng);
    // The widest window a stage centres on a frame: three periods of the lowest f0 (the
    // harmonic and voicing analyses), or the noise analysis's 25 ms.
    const double low = std::min(o.f0min, kSizingF0);
    s->reach = static_cast<uint64_t>(std::ceil(1.5 * fs / low + 0.0125 * fs)) + 2;
    if (s->pitch.open(o.f0meth, fs, s->period, o.f0min, o.f0max, lookahead, reference, live) != 0)
      return zubstatus::badoption;
    if (o.f0acc != 0) {
      // The refinement that goes with the tracker, as refinetrackedpitch chooses it; the
      // precise one's frames span six periods (of f0min at most).
      s->mode = o.f0meth == 1 ? refinemode::precise : refinemode::classic;
      if (s->mode == refinemode::precise)
        s->reach = std::max<uint64_t>(s->reach, static_cast<uint64_t>(std::ceil(3.0 * fs / o.f0min)) + 2);
      s->refine = refinememinitialize(fs, std::max(fs / 2, REFINE_FMAX_UNVOICED_TRACK), o.f0min,
                                      s->mode);
      if (!s->refine) return zubstatus::outofmemory;
    }
    s->open = true;
    s_ = std::move(s);
  } catch (const std::bad_alloc&) {
    return zubstatus::outofmemory;
  }
  return zubstatus::ok;
}

zubstatus analysisstream::follow(std::vector<double> track) {
  if (!s_ || !s_->open || s_->received != 0) return zubstatus::badoption;
  s_->track = std::move(track);
  s_->following = true;
  return zubstatus::ok;
}

zubstatus analysisstream::novoicing() {
  if (!s_ || !s_->open || s_->received != 0) return zubstatus::badoption;
  s_->voicing = false;
  return zubstatus::ok;
}

zubstatus analysisstream::push(const double* x, size_t count, analysisframes& out) {
  if (!s_ || !s_->open) return zubstatus::badoption;
  state& s = *s_;
  if (!levels(x, count)) {
    s.open = false;
    return zubstatus::badsamples;
  }
  try {
    s.clean.clear();
    s.zeros.push(x, count, s.clean);
    s.received += count;
    if (!s.pitched(false)) return zubstatus::outofmemory;
    s.raw.insert(s.raw.end(), s.clean.begin(), s.clean.end());
    if (!s.analyse(false, out)) return zubstatus::outofmemory;
    s.mostheld = std::max(s.mostheld, s.received - std::min(s.received, s.centre(s.next)));
  } catch (const std::bad_alloc&) {
    return zubstatus::outofmemory;
  }
  return zubstatus::ok;
}

zubstatus analysisstream::finish(analysisframes& out) {
  if (!s_ || !s_->open) return zubstatus::badoption;
  state& s = *s_;
  s.open = false;
  if (s.received == 0) return zubstatus::tooshort;
  try {
    s.clean.clear();
    s.zeros.finish(s.clean);
    if (!s.pitched(true)) return zubstatus::outofmemory;
    s.raw.insert(s.raw.end(), s.clean.begin(), s.clean.end());
    if (!s.analyse(true, out)) return zubstatus::outofmemory;
  } catch (const std::bad_alloc&) {
    return zubstatus::outofmemory;
  }
  return zubstatus::ok;
}

zubstatus analysisstream::run(const std::function<void(const blockvisit&)>& source,
                              const std::function<void(analysisframes&)>& take,
                              uint64_t& pushed) {
  analysisframes frames;
  zubstatus status = zubstatus::ok;
  pushed = 0;
  source([&](const double* x, size_t count) {
    status = push(x, count, frames);
    pushed += count;
    take(frames);
    return status == zubstatus::ok;
  });
  if (status != zubstatus::ok) return status;
  status = finish(frames);
  take(frames);
  return status;
}

struct analysispeak::state {
  ZeroFill zeros;
  pitchreferencemeter meter;
  std::vector<double> clean;
};

analysispeak::analysispeak() = default;
analysispeak::~analysispeak() = default;

zubstatus analysispeak::open(double fs, const analysisoptions& o, const randstate& fillrng) {
  s_.reset();
  if (const zubstatus s = checkanalysis(o, fs); s != zubstatus::ok) return s;
  try {
    auto s = std::make_unique<state>();
    s->zeros.open(o.zfill, fillrng);
    if (s->meter.open(o.f0meth, fs, frameperiod(o, fs), o.f0min, o.f0max) != 0)
      return zubstatus::outofmemory;
    s_ = std::move(s);
  } catch (const std::bad_alloc&) {
    return zubstatus::outofmemory;
  }
  return zubstatus::ok;
}

zubstatus analysispeak::push(const double* x, size_t count) {
  if (!s_) return zubstatus::badoption;
  if (!levels(x, count)) return zubstatus::badsamples;
  try {
    s_->clean.clear();
    s_->zeros.push(x, count, s_->clean);
    if (s_->meter.push(s_->clean.data(), s_->clean.size()) != 0) return zubstatus::outofmemory;
  } catch (const std::bad_alloc&) {
    return zubstatus::outofmemory;
  }
  return zubstatus::ok;
}

pitchreference analysispeak::finish() {
  if (!s_) return {};
  try {
    s_->clean.clear();
    s_->zeros.finish(s_->clean);
    s_->meter.push(s_->clean.data(), s_->clean.size());
  } catch (const std::bad_alloc&) {
    s_.reset();
    return {};
  }
  const pitchreference r = s_->meter.finish();
  s_.reset();
  return r;
}

uint64_t analysisstream::samples() const {
  return s_ ? s_->received : 0;
}
bool analysisstream::filled() const {
  return s_ && s_->zeros.filled();
}
uint32_t analysisstream::forced() const {
  return s_ ? s_->pitch.forced() : 0;
}
randstate analysisstream::fillrng() const {
  return s_ ? s_->zeros.rng() : randstate{};
}
uint64_t analysisstream::held() const {
  return s_ ? s_->mostheld : 0;
}

}  // namespace zub
