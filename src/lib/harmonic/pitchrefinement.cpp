// Quasi-harmonic pitch refinement: each step moves f0 by the weighted mean frequency
// mismatch of its harmonics (see refinepitch in harmonicanalysis.h).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <numbers>
#include <utility>

#include "harmonicanalysis.h"
#include "harmonicfit.h"
#include "matvect.h"
#include "windowing.h"

namespace zub {

using namespace harmonicfit;

namespace {
// Refines a pitch track by fitting a quasi-harmonic model around each frame centre and moving f0
// to a weighted mean of what its harmonics suggest. The track routine allocates one workspace,
// sized for the lowest pitch and the highest harmonic limit, and reuses it for every frame. Each
// frame then repeats single refinement steps until the change is small, too large or out of range.
// A failed fit leaves the pitch as it was.
constexpr double kPrecisePeriods = 6.0;  // frame of the precise refinement, in periods
constexpr double kPreciseFloor = 2.0;    // noise floor, times the median harmonic energy
}  // namespace

uint32_t refineframesize(double fs, double f0, refinemode mode) {
  return mode == refinemode::precise ? getwinlengthnperiodsodd(kPrecisePeriods, f0, fs)
                                     : qhaframesize(fs, f0);
}

hamemptr refinememinitialize(double fs, double fmax, double f0min, refinemode mode) {
  if (!(fs > 0) || !(f0min > 0)) return nullptr;
  // Sized at f0min, which needs the longest frame and the most harmonics; a higher f0 under the
  // same fmax then fits too.
  hamemptr mem = makehamem(refineframesize(fs, f0min, mode), hanoharms(fs, fmax, f0min), 1);
  if (mem && mode == refinemode::precise) {
    try {
      mem->energies.assign(mem->K, 0.0);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return mem;
}

double qharefinepitch(const double* x, uint32_t nx, double fs, uint32_t pos, double f0, double fmax,
                      hamem* mem, refinemode mode) {
  if (f0 == 0.0) return 0.0;
  const uint32_t K = hanoharms(fs, fmax, f0);
  if (qhafit(x, nx, fs, pos, f0, K, refineframesize(fs, f0, mode), nullptr, nullptr, nullptr,
             mem) != 0)
    return f0;
  const uint32_t n = 2 * K + 1;
  // The solution holds n complex amplitudes followed by n complex slopes, each with DC at index K
  // and harmonic k at K + k.
  const double* sol = mem->solution;
  double floor = 0.0;
  if (mode == refinemode::precise) {
    // The energies are ordered in the record's own scratch, sized for its K harmonics by
    // refinememinitialize: no allocation per frame and step.
    if (mem->energies.size() < K) return f0;
    double* e = mem->energies.data();
    for (uint32_t k = 1; k <= K; ++k) {
      const double* a = sol + 2 * (K + k);
      e[k - 1] = a[0] * a[0] + a[1] * a[1];
    }
    // Reorders only the scratch copy. Energies {1, 2, 3, 40} give e[2] = 3 and a floor of 6, so
    // just the last harmonic keeps a weight.
    std::nth_element(e, e + K / 2, e + K);
    floor = kPreciseFloor * e[K / 2];
  }
  double sw = 0.0, swg = 0.0;
  for (uint32_t k = 1; k <= K; ++k) {
    const double* a = sol + 2 * (K + k);
    const double* b = sol + 2 * (n + K + k);
    const double e = a[0] * a[0] + a[1] * a[1];
    if (e == 0.0) continue;  // a silent harmonic has no frequency to offer
    const double w = mode == refinemode::precise
                         ? static_cast<double>(k) * k * std::max(0.0, e - floor)
                         : std::sqrt(std::sqrt(e));
    sw += w;
    // An error in f0 appears k times larger at harmonic k: a mismatch of 6 Hz at the third moves
    // f0 by 2 Hz.
    swg += w * (f0 + mismatch(a, b) / k);
  }
  const double refined = swg / sw;
  // With no weight at all the quotient is not finite, and the input pitch is returned.
  return sw > 0.0 && std::isfinite(refined) ? refined : f0;
}

int refinepitch(const double* x, uint32_t nx, double fs, double shift, uint32_t first,
                uint32_t nframes, double f0min, double f0max, uint32_t iterations, double* f0,
                const double* fv, refinemode mode, const cancelflag* cancel) {
  if (iterations == 0 || nframes == 0) return 0;
  double fmax = REFINE_FMAX_UNVOICED_TRACK;
  // The largest limit in the track sizes the shared workspace, so that no frame asks for more
  // harmonics than it holds.
  if (fv) {
    fmax = fv[0];
    for (uint32_t i = 1; i < nframes; ++i)
      if (fv[i] > fmax) fmax = fv[i];
  }
  hamemptr mem = refinememinitialize(fs, fmax, f0min, mode);
  if (!mem) return -1;
  for (uint32_t i = 0; i < nframes; ++i) {
    if (cancelled(cancel)) return kCancelled;  // the workspace goes with mem
    // Unvoiced frames stay untouched, as do those below f0min, whose analysis frame could exceed
    // the workspace.
    if (!(f0[i] > 0.0) || f0[i] < f0min) continue;
    const uint64_t pos = framecentre(first, i, shift);
    if (pos >= nx) break;
    f0[i] = refineframe(x, nx, fs, static_cast<uint32_t>(pos), f0[i], f0min, f0max, iterations,
                        fv ? fv[i] : REFINE_FMAX_UNVOICED_TRACK, mem.get(), mode);
  }
  qhamemdestroy(std::move(mem));
  return 0;
}

double refineframe(const double* x, uint32_t nx, double fs, uint32_t pos, double f0, double f0min,
                   double f0max, uint32_t iterations, double fmax, hamem* mem, refinemode mode) {
  if (!(f0 > 0.0) || f0 < f0min) return f0;
  for (uint32_t it = 0; it < iterations; ++it) {
    const double r = qharefinepitch(x, nx, fs, pos, f0, fmax, mem, mode);
    // A step outside the range is dropped and the last accepted pitch kept.
    if (r > f0max || r < f0min) break;
    const double d = std::fabs(r - f0) / f0;
    // From 100 Hz, a step to 125 is rejected, while one to 100.05 is accepted and ends the loop.
    if (d > 0.2) break;
    f0 = r;
    if (d < 0.001) break;
  }
  return f0;
}

}  // namespace zub
