// Stopping a long call: a flag its caller owns (one per call, never global) and may set from
// another thread; the long routines look at it between frames and, once it is set, stop and
// return kCancelled, their outputs partly written. A null flag is never set.
#ifndef ZUB_CANCEL_H
#define ZUB_CANCEL_H

#include <atomic>

namespace zub {

using cancelflag = std::atomic<bool>;

inline constexpr int kCancelled = -2;

inline bool cancelled(const cancelflag* flag) {
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

}  // namespace zub

#endif
