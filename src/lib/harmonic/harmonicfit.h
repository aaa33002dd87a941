// The harmonic fits' shared parts, for the units that implement harmonicanalysis.h (not
// installed): the design matrix rows and their products, the frame preparation, and the
// structure-exploiting solvers of each model, which harmonicanalysis.cpp's estimators and
// the pitch refinement call. Everything here works on a hamem record as harmonicanalysis.h
// describes it. It names the record without including harmonicanalysis.h, so that the
// unit's public header stays the top of its own files.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>

namespace zub {
struct hamem;  // harmonicanalysis.h
using hamemptr = std::unique_ptr<hamem>;
}  // namespace zub

namespace zub::harmonicfit {

inline constexpr double kTwoPi = 2 * std::numbers::pi;
// Largest workspace a record may take, in doubles (1 GiB).
inline constexpr size_t kMaxRecordDoubles = size_t{1} << 27;

// Complex element t of row r in a basis of rows of L complex values.
inline double* row(double* basis, uint32_t L, uint32_t r) {
  return basis + 2 * static_cast<size_t>(L) * r;
}
inline const double* row(const double* basis, uint32_t L, uint32_t r) {
  return basis + 2 * static_cast<size_t>(L) * r;
}

// Row of e^{+j theta n} (centre 1) by rotation from one cos/sin pair, conjugate on the
// left half.
inline void fillrotationrow(double* r, uint32_t h, double theta) {
  const double ct = std::cos(theta), st = std::sin(theta);
  r[2 * h] = 1.0;
  r[2 * h + 1] = 0.0;
  double c = ct, s = st;
  for (uint32_t i = 1; i <= h; ++i) {
    r[2 * (h + i)] = c;
    r[2 * (h + i) + 1] = s;
    r[2 * (h - i)] = c;
    r[2 * (h - i) + 1] = -s;
    const double nc = c * ct - s * st;
    s = c * st + s * ct;
    c = nc;
  }
}

// Rows K (the window) and, after rows 0..K-1 hold e^{+jk theta n}, their windowing and the
// conjugate copies K+1..2K.
inline void finishamplituderows(double* basis, uint32_t L, uint32_t K, const double* window) {
  double* centre = row(basis, L, K);
  for (uint32_t t = 0; t < L; ++t) {
    centre[2 * t] = window[t];
    centre[2 * t + 1] = 0.0;
  }
  for (uint32_t r = 0; r < K; ++r) {
    double* src = row(basis, L, r);
    double* dst = row(basis, L, 2 * K - r);
    for (uint32_t t = 0; t < L; ++t) {
      src[2 * t] *= window[t];
      src[2 * t + 1] *= window[t];
      dst[2 * t] = src[2 * t];
      dst[2 * t + 1] = -src[2 * t + 1];
    }
  }
}

// Half-frame inner products of two rows (h = centre column). P: real product of rows
// whose elements at +-n are conjugates; S: cross product of an amplitude row with an
// (anti-conjugate) slope row.
inline double realproduct(const double* p, const double* q, uint32_t h) {
  double s = 0.0;
  for (uint32_t t = 0; t < h; ++t) s += p[2 * t] * q[2 * t] + p[2 * t + 1] * q[2 * t + 1];
  return p[2 * h] * q[2 * h] + 2.0 * s;
}

inline double crossproduct(const double* p, const double* q, uint32_t h) {
  double s = 0.0;
  for (uint32_t t = 0; t < h; ++t) s += p[2 * t + 1] * q[2 * t] - p[2 * t] * q[2 * t + 1];
  return p[2 * h] * q[2 * h] + 2.0 * s;
}

// Symmetric Toeplitz fill of an n x n matrix from its first row (mirrored to the first
// column); antisym negates the mirror.
inline void toeplitzfill(double* a, uint32_t n, bool antisym) {
  for (uint32_t i = 1; i < n; ++i) a[static_cast<size_t>(i) * n] = antisym ? -a[i] : a[i];
  for (uint32_t i = 1; i < n; ++i)
    for (uint32_t j = 1; j < n; ++j)
      a[static_cast<size_t>(i) * n + j] = a[static_cast<size_t>(i - 1) * n + j - 1];
}

// Right-hand side r_i = sum_t B_i[t] y[t] for rows first..first+n-1 into out[2n]: half the
// rows computed, the others conjugate mirrors, the centre real.
inline void righthandside(const double* basis, uint32_t L, uint32_t first, uint32_t n,
                          const double* y, double* out) {
  const uint32_t K = (n - 1) / 2;
  for (uint32_t i = 0; i <= K; ++i) {
    const double* b = row(basis, L, first + i);
    double re = 0.0, im = 0.0;
    for (uint32_t t = 0; t < L; ++t) {
      re += b[2 * t] * y[t];
      im += b[2 * t + 1] * y[t];
    }
    out[2 * i] = re;
    out[2 * i + 1] = i == K ? 0.0 : im;
    if (i < K) {
      out[2 * (n - 1 - i)] = re;
      out[2 * (n - 1 - i) + 1] = -im;
    }
  }
}

// Mirror entries 0..K-1 of a coefficient vector of n = 2K+1 complex values as conjugates.
inline void mirrorconjugates(double* v, uint32_t n) {
  const uint32_t K = (n - 1) / 2;
  for (uint32_t i = 0; i < K; ++i) {
    v[2 * (n - 1 - i)] = v[2 * i];
    v[2 * (n - 1 - i) + 1] = -v[2 * i + 1];
  }
  v[2 * K + 1] = 0.0;
}

// Scale of the quasi-harmonic slope rows: fs/h over the window-weighted rms of n/h, for a
// window modelled as f + e cos(pi n/h) from its centre and edge values.
inline double slopescale(const double* window, uint32_t h, double fs) {
  const double wc = window[h], we = window[0];
  const double f = (we + wc) / 2, e = wc - f;
  return (std::numbers::pi * fs / h) * std::sqrt(6.0 * (2 * f * f + e * e) /
                                                 (4 * std::numbers::pi * std::numbers::pi * f * f -
                                                  48 * f * e + 22.739208802178716 * e * e));
}

inline bool allfinite(const double* v, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The record of L samples and K harmonics (quasi: the quasi-harmonic layout), or null when
// it would exceed kMaxRecordDoubles or cannot be allocated.
hamemptr makehamem(uint64_t L, uint64_t K, uint8_t quasi);

// The fast solvers (harmonicfastsolve.cpp, harmonicsqhasolve.cpp), each with its vector
// clones behind one entry point (declared here without the clone attribute, so that
// callers in other files reach the resolver of the defining file): mem->window and
// mem->frame filled by prepareframe; the solution where hasqhalscsolve and qhalscsolve
// leave theirs. 0, or -1 for a singular system.
int haharmonicsolve(hamem* mem, uint32_t L, uint32_t K, double f0, double fs);
int qhaharmonicsolve(hamem* mem, uint32_t L, uint32_t K, double f0, double fs, double s);
int sqhaharmonicsolve(hamem* mem, uint32_t L, uint32_t K, const double* freqs, double fs);

// The quasi-harmonic fit on a frame of L samples; see getqharmonics.
int qhafit(const double* x, uint32_t nx, double fs, uint32_t pos, double f0, uint32_t K, uint32_t L,
           double* amplitudes, double* phases, double* frequencies, hamem* mem);
// Amplitudes and phases of harmonics 1..K from a solution (entry K+k is a_k); each optional.
void writeamplitudesphases(const double* sol, uint32_t K, double* amplitudes, double* phases);
// Frequency mismatch of harmonic k in Hz from its amplitude a and slope b.
inline double mismatch(const double* a, const double* b) {
  return (a[0] * b[1] - a[1] * b[0]) / (kTwoPi * (a[0] * a[0] + a[1] * a[1]));
}

}  // namespace zub::harmonicfit
