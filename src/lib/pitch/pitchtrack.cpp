// The pitch trackers' band filter and their one path search (pitchtrack.h).
#include "pitchtrack.h"

#include <limits>
#include <new>

#include "spectralanalysis.h"

namespace zub::pitchtrack {

std::vector<double> bandfiltered(const double* x, uint32_t n, double fs, const double* freqs,
                                 const double* gains, const cancelflag* cancel) {
  std::vector<double> filtered;
  try {
    filtered.resize(n);
  } catch (const std::bad_alloc&) {
    return {};
  }
  if (fftfilter(x, filtered.data(), n, fs, bandfiltersize(fs), freqs, gains, cancel) != 0)
    return {};
  return filtered;
}

bool CandidatePath::reserve(uint32_t nframes, int voicedslots, double costscale,
                            const cancelflag* cancel) {
  if (voicedslots < 1 || voicedslots > kMaxVoicedSlots) return false;
  try {
    frames_.clear();
    frames_.resize(nframes);
    cost_.assign(static_cast<size_t>(voicedslots) + 1, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  unvoiced_ = voicedslots;
  costscale_ = costscale;
  cancel_ = cancel;
  current_ = 0;
  base_ = 0;
  forced_ = 0;
  bounded_ = nframes == 0;
  return true;
}

bool CandidatePath::open(double unvoicedstrength) {
  if (cancelled(cancel_)) return false;
  if (bounded_) frames_.emplace_back();
  Frame& f = at(current_++);
  for (int s = 0; s <= unvoiced_; ++s) {
    f.f0[s] = 0.0;
    f.pick[s] = 0.0;
    f.path[s] = 0.0;
    f.back[s] = 0;
  }
  f.pick[unvoiced_] = f.path[unvoiced_] = unvoicedstrength;
  return true;
}

void CandidatePath::offer(double f0, double strength) {
  Frame& f = at(current_ - 1);
  // The first empty slot (slots fill in order, and an empty one has strength 0), else
  // the weakest, the first of equals.
  int weakest = 0;
  for (int s = 0; s < unvoiced_; ++s) {
    if (f.pick[s] < f.pick[weakest]) weakest = s;
    if (f.pick[weakest] == 0.0) break;
  }
  if (f.f0[weakest] == 0.0 || strength >= f.pick[weakest]) {
    f.f0[weakest] = f0;
    f.pick[weakest] = f.path[weakest] = strength;
  }
}

void CandidatePath::close() {
  Frame& f = at(current_ - 1);
  const int slots = unvoiced_ + 1;
  if (current_ == 1) {
    for (int s = 0; s < slots; ++s) cost_[s] = -f.path[s];
    return;
  }
  const Frame& p = at(current_ - 2);
  double cost[kMaxVoicedSlots + 1];
  for (int j = 0; j < slots; ++j) {
    cost[j] = f.path[j];  // an empty slot is never chosen, whatever it holds
    if (!holds(f, j)) continue;
    double best = std::numeric_limits<double>::max();
    int from = 0;
    for (int i = 0; i < slots; ++i) {
      if (!holds(p, i)) continue;
      double transition;
      const bool vi = i != unvoiced_, vj = j != unvoiced_;
      if (!vi && !vj) {
        transition = 0.0;
      } else if (vi != vj) {
        transition = kVoicingChangeCost * costscale_;
      } else {
        transition = kOctaveJumpCost * costscale_ * std::fabs(std::log(f.f0[j] / p.f0[i]) / kLn2);
      }
      const double total = cost_[i] - f.path[j] + transition;
      if (total < best) {
        best = total;
        from = i;
      }
    }
    cost[j] = best;
    f.back[j] = from;
  }
  for (int s = 0; s < slots; ++s) cost_[s] = cost[s];
}

int CandidatePath::cheapest() const {
  int chosen = unvoiced_;
  double best = std::numeric_limits<double>::max();
  for (int s = 0; s <= unvoiced_; ++s) {
    if (holds(at(current_ - 1), s) && cost_[s] < best) {
      best = cost_[s];
      chosen = s;
    }
  }
  return chosen;
}

void CandidatePath::trace(double* f0) const {
  const uint32_t nframes = current_;
  if (nframes == 0) return;
  // Cheapest end state, then back along the pointers.
  int chosen = cheapest();
  for (uint32_t k = nframes; k-- > 0;) {
    f0[k] = frames_[k].f0[chosen];
    chosen = frames_[k].back[chosen];
  }
}

void CandidatePath::give(uint32_t end, uint32_t last, int from, std::vector<double>& f0) {
  // Back from (last, from) to end - 1, then the frames before end in order.
  int slot = from;
  for (uint32_t k = last; k >= end; --k) slot = at(k).back[slot];
  slots_.resize(end - base_);
  for (uint32_t k = end; k-- > base_;) {
    slots_[k - base_] = slot;
    slot = at(k).back[slot];
  }
  for (uint32_t k = base_; k < end; ++k) f0.push_back(at(k).f0[slots_[k - base_]]);
  frames_.erase(frames_.begin(), frames_.begin() + (end - base_));
  base_ = end;
}

uint32_t CandidatePath::settle(uint32_t maxlag, std::vector<double>& f0) {
  if (current_ <= base_ + 1) return base_;
  // The slots that the paths to every candidate of the last frame pass through, frame by
  // frame back: where one is left, the frames up to it are decided.
  const uint32_t last = current_ - 1;
  bool live[kMaxVoicedSlots + 1] = {};
  for (int s = 0; s <= unvoiced_; ++s) live[s] = holds(at(last), s);
  for (uint32_t k = last; k > base_; --k) {
    bool before[kMaxVoicedSlots + 1] = {};
    int count = 0, only = 0;
    for (int s = 0; s <= unvoiced_; ++s) {
      if (!live[s]) continue;
      const int b = at(k).back[s];
      if (!before[b]) {
        before[b] = true;
        ++count;
        only = b;
      }
    }
    if (count == 1) {
      // Frames base_ .. k - 1 end in slot `only` of frame k - 1.
      give(k, k - 1, only, f0);
      break;
    }
    std::copy(before, before + kMaxVoicedSlots + 1, live);
  }
  while (current_ - base_ > maxlag) {
    give(base_ + 1, last, cheapest(), f0);
    ++forced_;
  }
  return base_;
}

uint32_t CandidatePath::finish(std::vector<double>& f0) {
  if (current_ > base_) give(current_, current_ - 1, cheapest(), f0);
  return base_;
}

}  // namespace zub::pitchtrack
