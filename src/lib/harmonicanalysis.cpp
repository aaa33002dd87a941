#include "harmonicanalysis.h"

#include <numbers>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <utility>

#include "matvect.h"
#include "simdclones.h"
#include "windowing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(ZUB_AVX2_KERNELS)
#include <immintrin.h>
#endif

namespace zub {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Largest workspace a record may take, in doubles (1 GiB).
constexpr size_t kMaxRecordDoubles = size_t{1} << 27;

// Complex element t of row r in a basis of rows of L complex values.
inline double* row(double* basis, uint32_t L, uint32_t r) {
  return basis + 2 * static_cast<size_t>(L) * r;
}
inline const double* row(const double* basis, uint32_t L, uint32_t r) {
  return basis + 2 * static_cast<size_t>(L) * r;
}

// Row of e^{+j theta n} (centre 1) by rotation from one cos/sin pair, conjugate on the
// left half.
void fillrotationrow(double* r, uint32_t h, double theta) {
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
void finishamplituderows(double* basis, uint32_t L, uint32_t K, const double* window) {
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
double realproduct(const double* p, const double* q, uint32_t h) {
  double s = 0.0;
  for (uint32_t t = 0; t < h; ++t) s += p[2 * t] * q[2 * t] + p[2 * t + 1] * q[2 * t + 1];
  return p[2 * h] * q[2 * h] + 2.0 * s;
}

double crossproduct(const double* p, const double* q, uint32_t h) {
  double s = 0.0;
  for (uint32_t t = 0; t < h; ++t) s += p[2 * t + 1] * q[2 * t] - p[2 * t] * q[2 * t + 1];
  return p[2 * h] * q[2 * h] + 2.0 * s;
}

// Symmetric Toeplitz fill of an n x n matrix from its first row (mirrored to the first
// column); antisym negates the mirror.
void toeplitzfill(double* a, uint32_t n, bool antisym) {
  for (uint32_t i = 1; i < n; ++i) a[static_cast<size_t>(i) * n] = antisym ? -a[i] : a[i];
  for (uint32_t i = 1; i < n; ++i)
    for (uint32_t j = 1; j < n; ++j)
      a[static_cast<size_t>(i) * n + j] = a[static_cast<size_t>(i - 1) * n + j - 1];
}

// Right-hand side r_i = sum_t B_i[t] y[t] for rows first..first+n-1 into out[2n]: half the
// rows computed, the others conjugate mirrors, the centre real.
void righthandside(const double* basis, uint32_t L, uint32_t first, uint32_t n, const double* y,
                   double* out) {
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
void mirrorconjugates(double* v, uint32_t n) {
  const uint32_t K = (n - 1) / 2;
  for (uint32_t i = 0; i < K; ++i) {
    v[2 * (n - 1 - i)] = v[2 * i];
    v[2 * (n - 1 - i) + 1] = -v[2 * i + 1];
  }
  v[2 * K + 1] = 0.0;
}

// Scale of the quasi-harmonic slope rows: fs/h over the window-weighted rms of n/h, for a
// window modelled as f + e cos(pi n/h) from its centre and edge values.
double slopescale(const double* window, uint32_t h, double fs) {
  const double wc = window[h], we = window[0];
  const double f = (we + wc) / 2, e = wc - f;
  return (std::numbers::pi * fs / h) *
         std::sqrt(6.0 * (2 * f * f + e * e) /
                   (4 * std::numbers::pi * std::numbers::pi * f * f - 48 * f * e + 22.739208802178716 * e * e));
}

bool allfinite(const double* v, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

// --- Frames, harmonic counts, workspace ------------------------------------------------------

uint32_t haframesize(double fs, double f0) {
  return getwinlengthnperiodsodd(2.5, f0, fs);
}
uint32_t qhaframesize(double fs, double f0) {
  return getwinlengthnperiodsodd(3.0, f0, fs);
}
uint32_t sqhaframesize(double fs, double f0) {
  return getwinlengthnperiodsodd(2.5, f0, fs);
}

uint32_t sqhastableharms(double fs, double f0) {
  uint32_t K = hanoharms(fs, fs, f0);
  if (K > 1 && fs / 2 - K * f0 < 0.1 * fs / qhaframesize(fs, f0)) --K;
  return K;
}

uint32_t hanoharms(double fs, double fmax, double f0) {
  if (!(f0 < fmax) || !(f0 < fs / 2)) return 0;  // NaN gives no harmonics either
  const double limit = fmax <= fs / 2 ? fmax : fs / 2;
  const double count = std::ceil(limit / f0) - 1;
  if (!(count > 0)) return 0;
  return count < 4294967295.0 ? static_cast<uint32_t>(count) : 4294967295u;
}

namespace {

// A record for frames of up to L samples and up to K harmonics.
hamemptr makehamem(uint64_t L, uint64_t K, uint8_t quasi) {
  const uint64_t m = (2 * K + 1) * (quasi != 0 ? 2 : 1);
  // The inverse area also holds the Toeplitz solves of the harmonic model (at most 12n
  // doubles) and the block solve of the quasi-harmonic one (10m + 4), more than m^2 for
  // records of a few harmonics. The refined solve of the simplified model (on quasi
  // records only) needs 2K^2 + 15K + 14, less than m^2 there.
  const uint64_t inversesize = std::max<uint64_t>(m * m, 12 * m + 4);
  const uint64_t total = 2 * L + 2 * m * L + m * m + inversesize;
  if (total > kMaxRecordDoubles) return nullptr;
  try {
    auto mem = std::make_unique<hamem>();
    mem->L = static_cast<uint32_t>(L);
    mem->K = static_cast<uint32_t>(K);
    mem->m = static_cast<uint32_t>(m);
    mem->quasi = quasi != 0;
    mem->block.assign(total, 0.0);
    double* p = mem->block.data();
    mem->window = p;
    mem->frame = p + L;
    mem->basis = p + 2 * L;
    mem->normal = mem->basis + 2 * m * L;
    mem->inverse = mem->normal + m * m;
    if (m >= 4) {
      mem->rhs = mem->normal;
      mem->solution = mem->normal + (m * m) / 2;
    } else {
      mem->small.assign(4 * m, 0.0);
      mem->rhs = mem->small.data();
      mem->solution = mem->small.data() + 2 * m;
    }
    return mem;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

hamemptr haqhameminitialize(double fs, double fmax, double f0min, uint8_t quasi) {
  if (!(fs > 0) || !(f0min > 0)) return nullptr;
  const uint64_t L = quasi != 0 ? qhaframesize(fs, f0min) : haframesize(fs, f0min);
  return makehamem(L, hanoharms(fs, fmax, f0min), quasi);
}

hamemptr hameminitialize(double fs, double fmax, double f0min) {
  return haqhameminitialize(fs, fmax, f0min, 0);
}
hamemptr qhameminitialize(double fs, double fmax, double f0min) {
  return haqhameminitialize(fs, fmax, f0min, 1);
}
hamemptr sqhameminitialize(double fs, double fmax, double f0min) {
  return haqhameminitialize(fs, fmax, f0min, 1);
}
hamemptr hamemdestroy(hamemptr mem) {
  mem.reset();
  return nullptr;
}
hamemptr qhamemdestroy(hamemptr mem) {
  return hamemdestroy(std::move(mem));
}
hamemptr sqhamemdestroy(hamemptr mem) {
  return hamemdestroy(std::move(mem));
}

int hamatrixcreate(double* basis, uint32_t L, uint32_t K, double f0, double fs,
                   const double* window) {
  const uint32_t h = L / 2;
  const double theta = kTwoPi * f0 / fs;
  // Row K-1 holds e^{+j theta n}; row K-k its k-th power, one complex product per element.
  double* first = row(basis, L, K - 1);
  fillrotationrow(first, h, theta);
  for (uint32_t r = K - 1; r-- > 0;) {
    double* cur = row(basis, L, r);
    const double* prev = row(basis, L, r + 1);
    cur[2 * h] = 1.0;
    cur[2 * h + 1] = 0.0;
    for (uint32_t i = 1; i <= h; ++i) {
      const size_t t = h + i;
      const double re = prev[2 * t] * first[2 * t] - prev[2 * t + 1] * first[2 * t + 1];
      const double im = prev[2 * t] * first[2 * t + 1] + prev[2 * t + 1] * first[2 * t];
      cur[2 * t] = re;
      cur[2 * t + 1] = im;
      cur[2 * (h - i)] = re;
      cur[2 * (h - i) + 1] = -im;
    }
  }
  finishamplituderows(basis, L, K, window);
  return 0;
}

int sqhamatrixcreate(double* basis, uint32_t L, uint32_t K, const double* freqs, double fs,
                     const double* window) {
  const uint32_t h = L / 2;
  for (uint32_t k = 1; k <= K; ++k)
    fillrotationrow(row(basis, L, K - k), h, kTwoPi * freqs[k - 1] / fs);
  finishamplituderows(basis, L, K, window);
  return 0;
}

double qhamatrixcreate(double* basis, uint32_t L, uint32_t K, double f0, double fs,
                       const double* window) {
  hamatrixcreate(basis, L, K, f0, fs, window);
  const uint32_t h = L / 2;
  const double s = slopescale(window, h, fs);
  const uint32_t n = 2 * K + 1;
  for (uint32_t r = 0; r < n; ++r) {
    const double* src = row(basis, L, r);
    double* dst = row(basis, L, n + r);
    dst[2 * h] = 0.0;
    dst[2 * h + 1] = 0.0;
    for (uint32_t i = 1; i <= h; ++i) {
      const double g = i * s / fs;
      dst[2 * (h + i)] = g * src[2 * (h + i)];
      dst[2 * (h + i) + 1] = g * src[2 * (h + i) + 1];
      dst[2 * (h - i)] = -g * src[2 * (h - i)];
      dst[2 * (h - i) + 1] = -g * src[2 * (h - i) + 1];
    }
  }
  return s;
}

// --- Solvers -------------------------------------------------------------------------------------

int hasqhalscsolve(hamem* mem, uint32_t L, uint32_t n, uint8_t toeplitz) {
  const uint32_t h = L / 2;
  const uint32_t K = (n - 1) / 2;
  const double* basis = mem->basis;
  double* r = mem->rhs;
  double* sol = mem->solution;
  if (toeplitz == 1) {
    // Equally spaced harmonics: G is symmetric Toeplitz, known from its first row. The
    // Levinson recursion solves G c = r for the real and imaginary parts of r at once in
    // O(n^2), with its rows and scratch in the inverse area, which this path never fills.
    double* grow = mem->inverse;
    double* rhs2 = grow + n;      // r as n rows of (re, im)
    double* sol2 = rhs2 + 2 * n;  // the solution, same layout
    double* work = sol2 + 2 * n;
    for (uint32_t i = 0; i < n; ++i) grow[i] = realproduct(row(basis, L, 0), row(basis, L, i), h);
    righthandside(basis, L, 0, n, mem->frame, rhs2);
    if (toeplitzsimsolve(n, grow, rhs2, sol2, 2, work) != 0) return -1;
    for (uint32_t i = 0; i < 2 * n; ++i) r[i] = rhs2[i];
    for (uint32_t i = 0; i < 2 * (K + 1); ++i) sol[i] = sol2[i];
    sol[2 * K + 1] = 0.0;  // the DC coefficient is real
    mirrorconjugates(sol, n);
    return 0;
  }
  double* G = mem->normal;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j <= i; ++j) {
      const double v = realproduct(row(basis, L, i), row(basis, L, j), h);
      G[static_cast<size_t>(i) * n + j] = v;
      G[static_cast<size_t>(j) * n + i] = v;
    }
  }
  if (choleskyinvdet(n, G, mem->inverse, 0) == 0.0) return -1;
  righthandside(basis, L, 0, n, mem->frame, r);
  const double* Ginv = mem->inverse;
  for (uint32_t i = 0; i <= K; ++i) {
    double re = 0.0, im = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
      const double g = Ginv[static_cast<size_t>(i) * n + k];
      re += g * r[2 * k];
      im += g * r[2 * k + 1];
    }
    sol[2 * i] = re;
    sol[2 * i + 1] = im;
  }
  mirrorconjugates(sol, n);
  return 0;
}

int qhalscsolve(hamem* mem, uint32_t L, uint32_t m, double s) {
  const uint32_t n = m / 2;
  const uint32_t K = (n - 1) / 2;
  const uint32_t h = L / 2;
  const size_t nn = static_cast<size_t>(n) * n;
  const double* basis = mem->basis;
  double* Raa = mem->normal;
  double* S = Raa + nn;
  double* Rbb = S + nn;
  double* P = Rbb + nn;
  double* Ia = mem->inverse;
  double* X = Ia + nn;
  double* Y = X + nn;
  double* Ib = Y + nn;

  for (uint32_t i = 0; i < n; ++i) {
    Raa[i] = realproduct(row(basis, L, 0), row(basis, L, i), h);
    Rbb[i] = realproduct(row(basis, L, n), row(basis, L, n + i), h);
    S[i] = i == 0 ? 0.0 : crossproduct(row(basis, L, 0), row(basis, L, n + i), h);
  }
  toeplitzfill(Raa, n, false);
  toeplitzfill(Rbb, n, false);
  toeplitzfill(S, n, true);

  // First Schur complement Raa + S Rbb^-1 S, inverted into Ia.
  if (toeplitzsiminv(n, Rbb, P) != 0) return -1;
  simpmprodmat(P, S, Ib, n, n, 0);
  simprodmat(S, Ib, X, n, n, 1);
  addmat(X, Raa, static_cast<uint32_t>(nn), 1.0);
  if (simgaussinv(n, X, Ia) != 0) return -1;
  simpmprodmat(Ib, Ia, Y, n, n, 0);  // Y = Rbb^-1 S Ia
  // Second Schur complement Rbb + S Raa^-1 S, inverted into Ib.
  if (toeplitzsiminv(n, Raa, P) != 0) return -1;
  simpmprodmat(P, S, Raa, n, n, 0);
  simprodmat(S, Raa, P, n, n, 1);
  addmat(P, Rbb, static_cast<uint32_t>(nn), 1.0);
  if (simgaussinv(n, P, Ib) != 0) return -1;
  copymatwtr(X, Y, n, n, -1.0, 1);  // upper-right block: -j X with X = -Y'

  double* ra = mem->rhs;
  double* rb = ra + 2 * static_cast<size_t>(n);
  righthandside(basis, L, 0, n, mem->frame, ra);
  righthandside(basis, L, n, n, mem->frame, rb);
  double* a = mem->solution;
  double* b = a + 2 * static_cast<size_t>(n);
  for (uint32_t i = 0; i <= K; ++i) {
    double are = 0.0, aim = 0.0, bre = 0.0, bim = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
      const size_t ik = static_cast<size_t>(i) * n + k;
      are += Ia[ik] * ra[2 * k] + X[ik] * rb[2 * k + 1];
      aim += Ia[ik] * ra[2 * k + 1] - X[ik] * rb[2 * k];
      bre += Y[ik] * ra[2 * k + 1] + Ib[ik] * rb[2 * k];
      bim += -Y[ik] * ra[2 * k] + Ib[ik] * rb[2 * k + 1];
    }
    a[2 * i] = are;
    a[2 * i + 1] = aim;
    b[2 * i] = bre * s;
    b[2 * i + 1] = bim * s;
  }
  mirrorconjugates(a, n);
  mirrorconjugates(b, n);
  return 0;
}

int hasqhaabssolve(hamem* mem, uint32_t L, uint32_t n) {
  const uint32_t h = L / 2;
  const uint32_t K = (n - 1) / 2;
  double* y = mem->frame;
  double* sol = mem->solution;
  // DC first, on the whole frame.
  const double* dc = row(mem->basis, L, K);
  double e = dc[2 * h] * dc[2 * h];
  double tail = 0.0;
  for (uint32_t t = 0; t < h; ++t) tail += dc[2 * t] * dc[2 * t];
  e += 2.0 * tail;
  if (e == 0.0) return -1;
  double c = 0.0;
  for (uint32_t t = 0; t < L; ++t) c += dc[2 * t] * y[t];
  sol[2 * K] = c / e;
  sol[2 * K + 1] = 0.0;
  for (uint32_t t = 0; t < L; ++t) y[t] -= sol[2 * K] * dc[2 * t];
  // Then each conjugate pair on the residual of the ones before: a 2x2 real system in
  // the pair's energy E and its correlation R with its own conjugate.
  for (uint32_t k = 1; k <= K; ++k) {
    const uint32_t p = K - k;
    const double* b = row(mem->basis, L, p);
    const double E = realproduct(b, b, h);
    const double R = realproduct(b, row(mem->basis, L, K + k), h);
    if (R == E) return -1;
    const double det = E * E - R * R;
    const double g1 = E / det, g2 = -R / det;
    double u = 0.0, v = 0.0;
    for (uint32_t t = 0; t < L; ++t) {
      u += b[2 * t] * y[t];
      v += b[2 * t + 1] * y[t];
    }
    sol[2 * p] = (g1 + g2) * u;
    sol[2 * p + 1] = (g1 - g2) * v;
    sol[2 * (K + k)] = sol[2 * p];
    sol[2 * (K + k) + 1] = -sol[2 * p + 1];
    for (uint32_t t = 0; t < L; ++t)
      y[t] -= 2.0 * (sol[2 * p] * b[2 * t] + sol[2 * p + 1] * b[2 * t + 1]);
  }
  return 0;
}

// --- Estimators ----------------------------------------------------------------------------------

namespace {

// Window and windowed frame of length L around pos into the workspace; false for a silent
// frame.
bool prepareframe(const double* x, uint32_t nx, uint32_t pos, uint32_t L, hamem* mem) {
  winhamming(mem->window, L, 1);
  return getwindowedsamples(x, nx, pos, mem->frame, L / 2, mem->window) != 0;
}

// The call fits the workspace and the model can be built: the frame and the coefficient
// count within the record, every harmonic below the Nyquist frequency.
bool fitsworkspace(const hamem* mem, uint32_t nx, double fs, uint32_t pos, double f0, uint32_t K,
                   uint32_t L, uint32_t coefficients) {
  return mem != nullptr && pos < nx && L <= mem->L && coefficients <= mem->m &&
         K <= hanoharms(fs, fs, f0);
}

// Half-frame quantities of the fast solvers, for tau = 0..h from the centre: c1/s1 =
// cos/sin(theta tau) by the rotation of hamatrixcreate's first row, v = w^2 (doubled for
// tau > 0: both halves of the frame), ev/od = the even and odd parts of z = w y.
ZUB_SIMD_CLONES void halfframe(const hamem* mem, uint32_t h, double theta, double* c1, double* s1,
                               double* v, double* ev, double* od) {
  const double* w = mem->window;
  const double* y = mem->frame;
  const double ct = std::cos(theta), st = std::sin(theta);
  double c = ct, s = st;
  v[0] = w[h] * w[h];
  ev[0] = w[h] * y[h];
  od[0] = 0.0;
  for (uint32_t t = 1; t <= h; ++t) {
    c1[t] = c;
    s1[t] = s;
    const double nc = c * ct - s * st;
    s = c * st + s * ct;
    c = nc;
    const double zp = w[h + t] * y[h + t], zm = w[h - t] * y[h - t];
    v[t] = 2.0 * w[h + t] * w[h + t];
    ev[t] = zp + zm;
    od[t] = zp - zm;
  }
}

// Pass one of the harmonic and quasi-harmonic sums: the powers z_k = z_{k-1} z_1 for k =
// first..last, z_1 = (c1, s1) over tau = 1..h, kept as rows k-1 of (cp, sp) with row
// length len (z_{first-1} in (pc0, ps0)), and their sums against the half-frame data:
// emit(k, sum ev Re z_k, sum od Im z_k, sum god Re z_k, sum gev Im z_k), the last two
// only with kSlopes (0 otherwise). Two powers per pass, the second from the first as it
// was just rounded, so the values are those of one power per pass.
template <bool kSlopes, class Emit>
ZUB_SIMD_CLONES void powersums(uint32_t h, size_t len, const double* c1, const double* s1,
                               const double* pc0, const double* ps0, double* cp, double* sp,
                               uint32_t first, uint32_t last, const double* ev, const double* od,
                               const double* gev, const double* god, Emit emit) {
  uint32_t k = first;
  for (; k <= last; k += 2) {
    const bool pair = k + 1 <= last;
    const double* pc = k == first ? pc0 : cp + (k - 2) * len;
    const double* ps = k == first ? ps0 : sp + (k - 2) * len;
    double* cr = cp + (k - 1) * len;
    double* sr = sp + (k - 1) * len;
    // A lone last power writes its second one into its own row, overwritten in turn.
    double* cr2 = pair ? cr + len : cr;
    double* sr2 = pair ? sr + len : sr;
    double re = 0.0, im = 0.0, rb = 0.0, ib = 0.0, re2 = 0.0, im2 = 0.0, rb2 = 0.0, ib2 = 0.0;
#pragma omp simd reduction(+ : re, im, rb, ib, re2, im2, rb2, ib2)
    for (uint32_t t = 1; t <= h; ++t) {
      const double a = pc[t] * c1[t] - ps[t] * s1[t];
      const double b = pc[t] * s1[t] + ps[t] * c1[t];
      const double a2 = a * c1[t] - b * s1[t];
      const double b2 = a * s1[t] + b * c1[t];
      cr2[t] = a2;
      sr2[t] = b2;
      cr[t] = a;
      sr[t] = b;
      re += ev[t] * a;
      im += od[t] * b;
      re2 += ev[t] * a2;
      im2 += od[t] * b2;
      if constexpr (kSlopes) {
        rb += god[t] * a;
        ib += gev[t] * b;
        rb2 += god[t] * a2;
        ib2 += gev[t] * b2;
      }
    }
    emit(k, re, im, rb, ib);
    if (pair) emit(k + 1, re2, im2, rb2, ib2);
  }
}

// The harmonic model solved without its design matrix. With equally spaced harmonics the
// normal matrix is Toeplitz with first row g_i = sum_n w[n]^2 cos(i theta n) and the
// right-hand side of harmonic k is sum_n w[n] y[n] e^{jk theta n}: cosine and sine sums of
// the even and odd halves of w^2 and w y over tau = 0..h. The powers cos/sin(k theta tau)
// are generated as hamatrixcreate generates its rows (one rotation from cos/sin theta,
// then one complex product per power), one array of h+1 at a time, so the 2K+1 rows of L
// complex values are never stored or re-read: O(K h) multiply-adds instead of O(K L) to
// build and O(K L) to read. With a symmetric window the cosine part of the right-hand
// side is even about the DC row and the sine part odd, so the Toeplitz system is solved
// by growing centred systems on half vectors (toeplitzevenoddsolve); the solution and
// right-hand side are where hasqhalscsolve leaves them.
ZUB_SIMD_CLONES int haharmonicsolve(hamem* mem, uint32_t L, uint32_t K, double f0, double fs) {
  const uint32_t h = L / 2;
  const uint32_t n = 2 * K + 1;
  const size_t len = static_cast<size_t>(h) + 1;
  // (7 + 2K)(h + 1) doubles of the basis area (2 (2K + 1) L) are used.
  double* c1 = mem->basis;  // cos/sin(theta tau)
  double* s1 = c1 + len;
  double* v = s1 + len;   // w^2, doubled for tau > 0 (both halves of the frame)
  double* ev = v + len;   // w y at +tau plus at -tau
  double* od = ev + len;  // w y at +tau minus at -tau
  halfframe(mem, h, kTwoPi * f0 / fs, c1, s1, v, ev, od);
  double* grow = mem->inverse;
  double* rhs2 = grow + n;        // r as n rows of (re, im)
  double* halves = rhs2 + 2 * n;  // both parts of r and of the solution, K + 1 each
  double* work = halves + 4 * (static_cast<size_t>(K) + 1);  // 2n
  // Sums over tau >= 1; the centre sample (every cosine 1, every sine 0) is added last.
  double sre = 0.0;
#pragma omp simd reduction(+ : sre)
  for (uint32_t t = 1; t <= h; ++t) sre += ev[t];
  rhs2[2 * K] = ev[0] + sre;
  rhs2[2 * K + 1] = 0.0;
  // Gram row entries as the basis products form them: lag i is Re z_K conj(z_{K-i}) with
  // z_k = e^{jk theta tau} (see qhaharmonicsolve for why). Pass one forms and keeps the
  // powers up to K, taking the right-hand sides on the way; pass two forms the lags.
  double* cK = od + len;  // v Re z_K
  double* sK = cK + len;  // v Im z_K
  double* cp = sK + len;  // Re z_k, row k-1 for k = 1..K
  double* sp = cp + static_cast<size_t>(K) * len;
  auto setrhs = [&](uint32_t k, double re, double im) {
    re += ev[0];
    rhs2[2 * (K - k)] = re;
    rhs2[2 * (K - k) + 1] = im;
    rhs2[2 * (K + k)] = re;
    rhs2[2 * (K + k) + 1] = -im;
  };
  {  // z_1 is (cos, sin)(theta tau) itself: the product with z_0 = 1 is exact
    double re = 0.0, im = 0.0;
#pragma omp simd reduction(+ : re, im)
    for (uint32_t t = 1; t <= h; ++t) {
      cp[t] = c1[t];
      sp[t] = s1[t];
      re += ev[t] * c1[t];
      im += od[t] * s1[t];
    }
    setrhs(1, re, im);
  }
  powersums<false>(h, len, c1, s1, cp, sp, cp, sp, 2, K, ev, od, nullptr, nullptr,
                   [&](uint32_t k, double re, double im, double, double) { setrhs(k, re, im); });
  uint32_t k = 1;
  {
    const double* zc = cp + (K - 1) * static_cast<size_t>(len);
    const double* zs = sp + (K - 1) * static_cast<size_t>(len);
    double lo = 0.0;
#pragma omp simd reduction(+ : lo)
    for (uint32_t t = 1; t <= h; ++t) {
      cK[t] = v[t] * zc[t];
      sK[t] = v[t] * zs[t];
      lo += cK[t];
    }
    grow[K] = v[0] + lo;  // lag 0
  }
  // Two pairs of lags per pass, sharing the loads of v z_K.
  for (; k + 1 <= K; k += 2) {
    const double* zc = cp + (k - 1) * static_cast<size_t>(len);
    const double* zs = sp + (k - 1) * static_cast<size_t>(len);
    const double* zc2 = zc + len;
    const double* zs2 = zs + len;
    double lo = 0.0, up = 0.0, lo2 = 0.0, up2 = 0.0;
#pragma omp simd reduction(+ : lo, up, lo2, up2)
    for (uint32_t t = 1; t <= h; ++t) {
      const double pc = cK[t] * zc[t], ps = sK[t] * zs[t];
      const double pc2 = cK[t] * zc2[t], ps2 = sK[t] * zs2[t];
      lo += pc + ps;
      up += pc - ps;
      lo2 += pc2 + ps2;
      up2 += pc2 - ps2;
    }
    grow[K - k] = v[0] + lo;
    grow[K + k] = v[0] + up;
    grow[K - k - 1] = v[0] + lo2;
    grow[K + k + 1] = v[0] + up2;
  }
  for (; k <= K; ++k) {
    const double* zc = cp + (k - 1) * static_cast<size_t>(len);
    const double* zs = sp + (k - 1) * static_cast<size_t>(len);
    double lo = 0.0, up = 0.0;
#pragma omp simd reduction(+ : lo, up)
    for (uint32_t t = 1; t <= h; ++t) {
      const double pc = cK[t] * zc[t], ps = sK[t] * zs[t];
      lo += pc + ps;
      up += pc - ps;
    }
    grow[K - k] = v[0] + lo;
    grow[K + k] = v[0] + up;
  }
  // The cosine (real, even) and sine (imaginary, odd) parts of the right-hand side from
  // the centre out; row K + k holds (re, -im) of harmonic k.
  double* be = halves;
  double* bo = be + (K + 1);
  double* xe = bo + (K + 1);
  double* xo = xe + (K + 1);
  for (uint32_t k = 0; k <= K; ++k) {
    be[k] = rhs2[2 * (K + k)];
    bo[k] = rhs2[2 * (K + k) + 1];
  }
  if (toeplitzevenoddsolve(K, grow, be, bo, xe, xo, work) != 0) return -1;
  std::copy(rhs2, rhs2 + 2 * static_cast<size_t>(n), mem->rhs);
  double* sol = mem->solution;
  for (uint32_t k = 0; k <= K; ++k) {  // row K - k is harmonic -k: the conjugate
    sol[2 * (K - k)] = xe[k];
    sol[2 * (K - k) + 1] = -xo[k];
  }
  mem->solution[2 * K + 1] = 0.0;  // the DC coefficient is real
  mirrorconjugates(mem->solution, n);
  return 0;
}

// The quasi-harmonic model solved without its design matrix, as haharmonicsolve does for
// the harmonic one. The first rows of the three Toeplitz blocks and both right-hand sides
// are sums over the half frame tau = 1..h with the powers cos/sin(k theta tau):
//   Raa(d) = sum w^2 cos(d theta n),  Rbb(d) = sum (s n/fs)^2 w^2 cos(d theta n),
//   S(d) = sum (s n/fs) w^2 sin(d theta n),
//   ra(k) = sum w y e^{jk theta n},   rb(k) = sum (s n/fs) w y e^{jk theta n}.
// Split into real and imaginary parts, [Raa, jS; jS, Rbb] [a; b] = [ra; rb] falls apart
// into two real systems that share one matrix up to the sign of S:
//   [Raa, -S; S, Rbb] [Re a; Im b] = [Re ra; Im rb],
//   [Raa, -S; S, Rbb] [Im a; -Re b] = [Im ra; -Re rb],
// a symmetric block Toeplitz matrix of 2 x 2 blocks [Raa(d), -S(d); S(d), Rbb(d)] once
// the unknowns are interleaved, solved for both right-hand sides by the block Levinson
// recursion in O(n^2) instead of two Toeplitz and two general n x n inverses.
ZUB_SIMD_CLONES int qhaharmonicsolve(hamem* mem, uint32_t L, uint32_t K, double f0, double fs,
                                     double s) {
  const uint32_t h = L / 2;
  const uint32_t n = 2 * K + 1;
  const size_t len = static_cast<size_t>(h) + 1;
  double* c1 = mem->basis;
  double* s1 = c1 + len;
  double* ck = s1 + len;
  double* sk = ck + len;
  double* v = sk + len;     // w^2 (doubled for tau > 0, as below)
  double* v1 = v + len;     // 2 (s tau/fs) w^2
  double* v2 = v1 + len;    // 2 (s tau/fs)^2 w^2
  double* ev = v2 + len;    // z(tau) + z(-tau), z = w y
  double* od = ev + len;    // z(tau) - z(-tau)
  double* gev = od + len;   // (s tau/fs) ev
  double* god = gev + len;  // (s tau/fs) od
  halfframe(mem, h, kTwoPi * f0 / fs, c1, s1, v, ev, od);
  v1[0] = v2[0] = gev[0] = god[0] = 0.0;
  for (uint32_t t = 1; t <= h; ++t) {
    const double g = t * s / fs;
    v1[t] = g * v[t];
    v2[t] = g * v1[t];
    gev[t] = g * ev[t];
    god[t] = g * od[t];
  }
  // Block Toeplitz first row, right-hand sides (system 1 and 2 side by side), solution
  // and recursion scratch, all in the inverse area.
  double* tb = mem->inverse;          // 4n
  double* cr = tb + 4 * size_t{n};    // 4n: rows (Re ra, Im ra), (Im rb, -Re rb)
  double* xs = cr + 4 * size_t{n};    // 4n
  double* work = xs + 4 * size_t{n};  // 8n + 4
  auto setrhs = [&](uint32_t k, double rare, double raim, double rbre, double rbim) {
    // coefficient K-k holds (ra, rb) of e^{+jk theta n}, K+k their conjugates
    double* lo = cr + 4 * static_cast<size_t>(K - k);
    double* hi = cr + 4 * static_cast<size_t>(K + k);
    lo[0] = rare;
    lo[1] = raim;
    lo[2] = rbim;
    lo[3] = -rbre;
    hi[0] = rare;
    hi[1] = -raim;
    hi[2] = -rbim;
    hi[3] = -rbre;
  };
  {
    double sre = 0.0, sbre = 0.0;
#pragma omp simd reduction(+ : sre, sbre)
    for (uint32_t t = 1; t <= h; ++t) {
      sre += ev[t];
      sbre += god[t];
    }
    setrhs(0, ev[0] + sre, 0.0, sbre, 0.0);
  }
  // The Gram rows are formed as the basis products are, Re and Im of z_K conj(z_{K-i})
  // for lag i, with z_k = e^{jk theta tau} the k-th power: the rows of hamatrixcreate hold
  // the powers up to K only, and Gram entries taken from those very products stay
  // consistent with the right-hand sides, which matters for these ill-conditioned
  // systems (powers rotated on up to 2K drift apart from them by a few 1e-12 and move
  // weak harmonics by 1e-7). Pass one reaches z_K, pass two forms every lag from it.
  double* cK = god + len;
  double* sK = cK + len;
  double* cp = sK + len;  // Re z_k, row k-1 for k = 1..K
  double* sp = cp + static_cast<size_t>(K) * len;
  auto setblock = [&](uint32_t lag, double raa, double rbb, double sig) {
    double* blk = tb + 4 * static_cast<size_t>(lag);
    blk[0] = v[0] + raa;
    blk[1] = -sig;
    blk[2] = sig;
    blk[3] = rbb;
  };
  // Pass one: the powers z_k (kept) and the right-hand sides of harmonic k, two powers
  // per pass (the second from the first as it was just rounded: the values of one per
  // pass).
  std::fill(ck + 1, ck + len, 1.0);  // z_0
  std::fill(sk + 1, sk + len, 0.0);
  powersums<true>(h, len, c1, s1, ck, sk, cp, sp, 1, K, ev, od, gev, god,
                  [&](uint32_t k, double re, double im, double rb, double ib) {
                    setrhs(k, ev[0] + re, im, rb, ib);
                  });
  uint32_t k = 0;
  // Pass two: lag K-k from z_K conj(z_k), lag K+k from z_K z_k, for the three weights;
  // two powers per pass over the weights.
  const double* zKc = cp + (K - 1) * static_cast<size_t>(len);
  const double* zKs = sp + (K - 1) * static_cast<size_t>(len);
  std::copy(zKc + 1, zKc + len, cK + 1);
  std::copy(zKs + 1, zKs + len, sK + 1);
  // Powers k and k2 (k2 = k when alone) in one pass: l [12], the sums of both.
  auto lags = [&](uint32_t k, uint32_t k2, double* l) {
    const double* zc = k == 0 ? ck : cp + (k - 1) * static_cast<size_t>(len);
    const double* zs = k == 0 ? sk : sp + (k - 1) * static_cast<size_t>(len);
    const double* zc2 = cp + (k2 - 1) * static_cast<size_t>(len);
    const double* zs2 = sp + (k2 - 1) * static_cast<size_t>(len);
    if (k2 == k) {
      zc2 = zc;
      zs2 = zs;
    }
    double la = 0.0, lb = 0.0, ls = 0.0, ua = 0.0, ub = 0.0, us = 0.0;
    double ma = 0.0, mb = 0.0, ms = 0.0, na = 0.0, nb = 0.0, ns = 0.0;
#pragma omp simd reduction(+ : la, lb, ls, ua, ub, us, ma, mb, ms, na, nb, ns)
    for (uint32_t t = 1; t <= h; ++t) {
      const double pcc = cK[t] * zc[t], pss = sK[t] * zs[t];
      const double psc = sK[t] * zc[t], pcs = cK[t] * zs[t];
      const double lre = pcc + pss, lim = psc - pcs;
      const double ure = pcc - pss, uim = psc + pcs;
      la += v[t] * lre;
      lb += v2[t] * lre;
      ls += v1[t] * lim;
      ua += v[t] * ure;
      ub += v2[t] * ure;
      us += v1[t] * uim;
      const double qcc = cK[t] * zc2[t], qss = sK[t] * zs2[t];
      const double qsc = sK[t] * zc2[t], qcs = cK[t] * zs2[t];
      const double mre = qcc + qss, mim = qsc - qcs;
      const double nre = qcc - qss, nim = qsc + qcs;
      ma += v[t] * mre;
      mb += v2[t] * mre;
      ms += v1[t] * mim;
      na += v[t] * nre;
      nb += v2[t] * nre;
      ns += v1[t] * nim;
    }
    const double sums[12] = {la, lb, ls, ua, ub, us, ma, mb, ms, na, nb, ns};
    std::copy(sums, sums + 12, l);
  };
  for (k = 0; k <= K; k += 2) {
    const uint32_t k2 = k + 1 <= K ? k + 1 : k;
    double l[12];
    lags(k, k2, l);
    setblock(K - k, l[0], l[1], l[2]);
    if (k > 0) setblock(K + k, l[3], l[4], l[5]);
    if (k2 != k) {
      setblock(K - k2, l[6], l[7], l[8]);
      setblock(K + k2, l[9], l[10], l[11]);
    }
  }
  if (blocktoeplitz2evenoddsolve(K, tb, cr + 4 * size_t{K}, xs + 4 * size_t{K}, work) != 0)
    return -1;
  for (uint32_t d = 1; d <= K; ++d) {
    const double* hi = xs + 4 * static_cast<size_t>(K + d);
    double* lo = xs + 4 * static_cast<size_t>(K - d);
    lo[0] = hi[0];
    lo[1] = -hi[1];
    lo[2] = -hi[2];
    lo[3] = hi[3];
  }
  double* a = mem->solution;
  double* b = a + 2 * static_cast<size_t>(n);
  for (uint32_t i = 0; i <= K; ++i) {
    const double* xi = xs + 4 * static_cast<size_t>(i);
    a[2 * i] = xi[0];
    a[2 * i + 1] = xi[1];
    b[2 * i] = -xi[3] * s;
    b[2 * i + 1] = xi[2] * s;
  }
  mirrorconjugates(a, n);
  mirrorconjugates(b, n);
  return 0;
}

// 2P and 2Q of sqhaharmonicsolve summed from the rows: P [rows x rows], Q [K x K], rows
// C, S and the weighted vC, vS of prows (even) rows with stride ld (even), zero-padded.
ZUB_SIMD_CLONES void sqhagramsums(uint32_t K, const double* C, const double* S, const double* vC,
                                  const double* vS, size_t ld, size_t prows, double* P, double* Q) {
  const size_t rows = static_cast<size_t>(K) + 1;
  auto store = [&](size_t a, size_t b, double p, double q) {
    if (a > K || b > K || b > a) return;  // padding, or the mirror of a stored entry
    P[a * rows + b] = P[b * rows + a] = 2.0 * p;
    if (a > 0 && b > 0) Q[(a - 1) * K + (b - 1)] = Q[(b - 1) * K + (a - 1)] = 2.0 * q;
  };
  for (size_t a = 0; a < prows; a += 2) {
    const double* va0 = vC + a * ld;
    const double* va1 = va0 + ld;
    const double* wa0 = vS + a * ld;
    const double* wa1 = wa0 + ld;
    for (size_t b = 0; b <= a; b += 2) {
      const double* cb0 = C + b * ld;
      const double* cb1 = cb0 + ld;
      const double* sb0 = S + b * ld;
      const double* sb1 = sb0 + ld;
#if defined(__SSE2__)
      // Four sums of each kind per pass over tau, two tau per register.
      __m128d p00 = _mm_setzero_pd(), p01 = p00, p10 = p00, p11 = p00;
      __m128d q00 = p00, q01 = p00, q10 = p00, q11 = p00;
      for (size_t t = 0; t < ld; t += 2) {
        const __m128d x0 = _mm_loadu_pd(va0 + t), x1 = _mm_loadu_pd(va1 + t);
        const __m128d c0 = _mm_loadu_pd(cb0 + t), c1 = _mm_loadu_pd(cb1 + t);
        p00 = _mm_add_pd(p00, _mm_mul_pd(x0, c0));
        p01 = _mm_add_pd(p01, _mm_mul_pd(x0, c1));
        p10 = _mm_add_pd(p10, _mm_mul_pd(x1, c0));
        p11 = _mm_add_pd(p11, _mm_mul_pd(x1, c1));
        const __m128d y0 = _mm_loadu_pd(wa0 + t), y1 = _mm_loadu_pd(wa1 + t);
        const __m128d s0 = _mm_loadu_pd(sb0 + t), s1 = _mm_loadu_pd(sb1 + t);
        q00 = _mm_add_pd(q00, _mm_mul_pd(y0, s0));
        q01 = _mm_add_pd(q01, _mm_mul_pd(y0, s1));
        q10 = _mm_add_pd(q10, _mm_mul_pd(y1, s0));
        q11 = _mm_add_pd(q11, _mm_mul_pd(y1, s1));
      }
      auto total = [](__m128d v) {
        double lanes[2];
        _mm_storeu_pd(lanes, v);
        return lanes[0] + lanes[1];
      };
      store(a, b, total(p00), total(q00));
      store(a, b + 1, total(p01), total(q01));
      store(a + 1, b, total(p10), total(q10));
      store(a + 1, b + 1, total(p11), total(q11));
#else
      for (size_t i = 0; i < 2; ++i) {
        for (size_t j = 0; j < 2; ++j) {
          const double* va = i == 0 ? va0 : va1;
          const double* wa = i == 0 ? wa0 : wa1;
          const double* cb = j == 0 ? cb0 : cb1;
          const double* sb = j == 0 ? sb0 : sb1;
          double p = 0.0, q = 0.0;
          for (size_t t = 0; t < ld; ++t) {
            p += va[t] * cb[t];
            q += wa[t] * sb[t];
          }
          store(a + i, b + j, p, q);
        }
      }
#endif
    }
  }
}

// The normalised Hamming window of the simplified model, w(tau) = A + B cos(pi tau/h) from
// the frame centre (winhamming's 0.8566 - 0.7297 cos(i 2 pi/(L-1)) at i = h - tau), has
// a squared transform W(omega) = sum_{tau=-h..h} w^2 cos(omega tau) in closed form: with
// the Dirichlet kernel D(x) = sin((h + 1/2) x)/sin(x/2) (2h + 1 at x = 0),
// W = (A^2 + B^2/2) D(omega) + AB (D(omega - pi/h) + D(omega + pi/h))
//     + B^2/4 (D(omega - 2 pi/h) + D(omega + 2 pi/h)).
// Per harmonic the sines and cosines of (h + 1/2) theta and theta/2 are taken once; the
// kernels at theta_a -+ theta_b + j pi/h then follow by angle addition, the shift
// j pi/h adding j pi/(2h) to both angles (and j pi to the first: a sign (-1)^j). Where
// the denominator is small the angle additions cancel, so the kernel is evaluated
// directly from the reduced argument there.
struct WindowTransform {
  double h = 0, c0 = 0, c1 = 0, c2 = 0;
  double se[3] = {0, 0, 0}, ce[3] = {1, 1, 1};  // sin, cos of j pi/(2h)

  WindowTransform(uint32_t half, double A, double B) : h(half) {
    c0 = A * A + 0.5 * B * B;
    c1 = A * B;
    c2 = 0.25 * B * B;
    for (int j = 1; j <= 2; ++j) {
      se[j] = std::sin(j * std::numbers::pi / (2.0 * h));
      ce[j] = std::cos(j * std::numbers::pi / (2.0 * h));
    }
  }
  // D(omega + shift) from the argument itself, omega reduced by whole turns first (2 pi in
  // two parts, the first exact in products with small integers, so the subtraction is
  // exact near a multiple of 2 pi and the small shift is added without rounding omega).
  double direct(double omega, double shift) const {
    constexpr double kTwoPiLow = 2.4492935982947064e-16;  // 2 pi - kTwoPi
    const double turns = std::nearbyint((omega + shift) / kTwoPi);
    const double x = ((omega - turns * kTwoPi) - turns * kTwoPiLow) + shift;
    if (x == 0.0) return 2.0 * h + 1.0;
    return std::sin((h + 0.5) * x) / std::sin(0.5 * x);
  }
  // W at two frequencies at once (u and v, with their sines and cosines as below), two
  // lanes of an SSE2 register; a lane whose denominator is small is redone directly.
  void pair(double u, double v, double snu, double snv, double cnu, double cnv, double sdu,
            double sdv, double cdu, double cdv, double& wu, double& wv) const {
#if defined(__SSE2__)
    const __m128d sn = _mm_set_pd(snv, snu), cn = _mm_set_pd(cnv, cnu);
    const __m128d sd = _mm_set_pd(sdv, sdu), cd = _mm_set_pd(cdv, cdu);
    const __m128d small = _mm_set1_pd(1e-2);
    const __m128d absmask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const double coef[3] = {c0, c1, c2};
    __m128d total = _mm_setzero_pd();
    int redo = 0;
    for (int j = -2; j <= 2; ++j) {
      const int a = j < 0 ? -j : j;
      const __m128d cs = _mm_set1_pd(ce[a]), sg = _mm_set1_pd(j < 0 ? -se[a] : se[a]);
      const __m128d den = _mm_add_pd(_mm_mul_pd(sd, cs), _mm_mul_pd(cd, sg));
      const __m128d num = _mm_add_pd(_mm_mul_pd(sn, cs), _mm_mul_pd(cn, sg));
      redo |= _mm_movemask_pd(_mm_cmplt_pd(_mm_and_pd(den, absmask), small));
      const __m128d d = _mm_div_pd(num, den);
      total = _mm_add_pd(total, _mm_mul_pd(_mm_set1_pd(a == 1 ? -coef[a] : coef[a]), d));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, total);
    wu = (redo & 1) != 0 ? (*this)(u, snu, cnu, sdu, cdu) : lanes[0];
    wv = (redo & 2) != 0 ? (*this)(v, snv, cnv, sdv, cdv) : lanes[1];
#else
    wu = (*this)(u, snu, cnu, sdu, cdu);
    wv = (*this)(v, snv, cnv, sdv, cdv);
#endif
  }
  // W at omega, given sin/cos of (h + 1/2) omega (sn, cn) and of omega/2 (sd, cd).
  double operator()(double omega, double sn, double cn, double sd, double cd) const {
    const double coef[3] = {c0, c1, c2};
    double total = 0.0;
    for (int j = -2; j <= 2; ++j) {
      const int a = j < 0 ? -j : j;
      const double sg = j < 0 ? -1.0 : 1.0;
      const double den = sd * ce[a] + sg * cd * se[a];
      double d;
      if (std::fabs(den) < 1e-2) {
        d = direct(omega, j * (std::numbers::pi / h));
      } else {
        const double num = sn * ce[a] + sg * cn * se[a];
        d = (a == 1 ? -num : num) / den;
      }
      total += coef[a] * d;
    }
    return total;
  }
};

// 2P and 2Q from the closed form of W: 2P_ab = W(theta_a - theta_b) + W(theta_a +
// theta_b), 2Q_ab = W(theta_a - theta_b) - W(theta_a + theta_b). trig [4 rows]: sin and
// cos of (h + 1/2) theta_a, sin and cos of theta_a/2, for a = 0..K. On the diagonal the
// difference is 0, where D(j pi/h) is exactly 2h + 1 for j = 0 and (-1)^j otherwise.
// sqhagramentries fills row a (and column a) from column `from` to the diagonal.
ZUB_SIMD_CLONES void sqhagramentries(uint32_t K, size_t a, size_t from, const double* theta,
                                     const double* trig, const WindowTransform& W, double* P,
                                     double* Q) {
  const size_t rows = static_cast<size_t>(K) + 1;
  const double* s1 = trig;
  const double* c1 = s1 + rows;
  const double* s2 = c1 + rows;
  const double* c2 = s2 + rows;
  const double w0 = W.c0 * (2.0 * W.h + 1.0) - 2.0 * W.c1 + 2.0 * W.c2;  // W(0)
  for (size_t b = from; b <= a; ++b) {
    double wd, ws;
    const double sn = s1[a] * c1[b], ns = c1[a] * s1[b];
    const double cc = c1[a] * c1[b], ss = s1[a] * s1[b];
    const double sd = s2[a] * c2[b], ds = c2[a] * s2[b];
    const double dc = c2[a] * c2[b], dd = s2[a] * s2[b];
    if (a == b) {
      wd = w0;
      ws = W(theta[a] + theta[b], sn + ns, cc - ss, sd + ds, dc - dd);
    } else {
      W.pair(theta[a] - theta[b], theta[a] + theta[b], sn - ns, sn + ns, cc + ss, cc - ss, sd - ds,
             sd + ds, dc + dd, dc - dd, wd, ws);
    }
    P[a * rows + b] = P[b * rows + a] = wd + ws;
    if (a > 0 && b > 0) Q[(a - 1) * K + (b - 1)] = Q[(b - 1) * K + (a - 1)] = wd - ws;
  }
}

#if defined(ZUB_AVX2_KERNELS)
// W at four frequencies at once, lane by lane the operations of WindowTransform::pair (a
// lane whose denominator is small redone directly), so the values are identical.
ZUB_TARGET_AVX2 inline __m256d windowquad(const WindowTransform& W, __m256d om, __m256d sn,
                                          __m256d cn, __m256d sd, __m256d cd) {
  const __m256d small = _mm256_set1_pd(1e-2);
  const __m256d absmask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const double coef[3] = {W.c0, W.c1, W.c2};
  __m256d total = _mm256_setzero_pd();
  int redo = 0;
  for (int j = -2; j <= 2; ++j) {
    const int a = j < 0 ? -j : j;
    const __m256d cs = _mm256_set1_pd(W.ce[a]), sg = _mm256_set1_pd(j < 0 ? -W.se[a] : W.se[a]);
    const __m256d den = _mm256_add_pd(_mm256_mul_pd(sd, cs), _mm256_mul_pd(cd, sg));
    const __m256d num = _mm256_add_pd(_mm256_mul_pd(sn, cs), _mm256_mul_pd(cn, sg));
    redo |= _mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(den, absmask), small, _CMP_LT_OS));
    const __m256d d = _mm256_div_pd(num, den);
    total = _mm256_add_pd(total, _mm256_mul_pd(_mm256_set1_pd(a == 1 ? -coef[a] : coef[a]), d));
  }
  if (redo == 0) return total;
  double lanes[4], o[4], s[4], c[4], e[4], f[4];
  _mm256_storeu_pd(lanes, total);
  _mm256_storeu_pd(o, om);
  _mm256_storeu_pd(s, sn);
  _mm256_storeu_pd(c, cn);
  _mm256_storeu_pd(e, sd);
  _mm256_storeu_pd(f, cd);
  for (int l = 0; l < 4; ++l)
    if ((redo & (1 << l)) != 0) lanes[l] = W(o[l], s[l], c[l], e[l], f[l]);
  return _mm256_loadu_pd(lanes);
}

// sqhagramclosed with the entries (a, b..b+3) below the diagonal four at a time; the
// products and kernels are those of the two-lane form, so P and Q are identical.
ZUB_TARGET_AVX2 void sqhagramclosedavx2(uint32_t K, const double* theta, const double* trig,
                                        const WindowTransform& W, double* P, double* Q) {
  const size_t rows = static_cast<size_t>(K) + 1;
  const double* s1 = trig;
  const double* c1 = s1 + rows;
  const double* s2 = c1 + rows;
  const double* c2 = s2 + rows;
  for (size_t a = 0; a < rows; ++a) {
    const __m256d ta = _mm256_set1_pd(theta[a]);
    const __m256d sa1 = _mm256_set1_pd(s1[a]), ca1 = _mm256_set1_pd(c1[a]);
    const __m256d sa2 = _mm256_set1_pd(s2[a]), ca2 = _mm256_set1_pd(c2[a]);
    size_t b = 0;
    for (; b + 4 <= a; b += 4) {
      const __m256d tb = _mm256_loadu_pd(theta + b);
      const __m256d sb1 = _mm256_loadu_pd(s1 + b), cb1 = _mm256_loadu_pd(c1 + b);
      const __m256d sb2 = _mm256_loadu_pd(s2 + b), cb2 = _mm256_loadu_pd(c2 + b);
      const __m256d sn = _mm256_mul_pd(sa1, cb1), ns = _mm256_mul_pd(ca1, sb1);
      const __m256d cc = _mm256_mul_pd(ca1, cb1), ss = _mm256_mul_pd(sa1, sb1);
      const __m256d sd = _mm256_mul_pd(sa2, cb2), ds = _mm256_mul_pd(ca2, sb2);
      const __m256d dc = _mm256_mul_pd(ca2, cb2), dd = _mm256_mul_pd(sa2, sb2);
      const __m256d wd =
          windowquad(W, _mm256_sub_pd(ta, tb), _mm256_sub_pd(sn, ns), _mm256_add_pd(cc, ss),
                     _mm256_sub_pd(sd, ds), _mm256_add_pd(dc, dd));
      const __m256d ws =
          windowquad(W, _mm256_add_pd(ta, tb), _mm256_add_pd(sn, ns), _mm256_sub_pd(cc, ss),
                     _mm256_add_pd(sd, ds), _mm256_sub_pd(dc, dd));
      double p[4], q[4];
      _mm256_storeu_pd(p, _mm256_add_pd(wd, ws));
      _mm256_storeu_pd(q, _mm256_sub_pd(wd, ws));
      for (size_t l = 0; l < 4; ++l) {
        P[a * rows + b + l] = P[(b + l) * rows + a] = p[l];
        if (b + l > 0) Q[(a - 1) * K + (b + l - 1)] = Q[(b + l - 1) * K + (a - 1)] = q[l];
      }
    }
    sqhagramentries(K, a, b, theta, trig, W, P, Q);
  }
}
#endif

ZUB_SIMD_CLONES void sqhagramclosed(uint32_t K, const double* theta, const double* trig,
                                    const WindowTransform& W, double* P, double* Q) {
#if defined(ZUB_AVX2_KERNELS)
  if (haveavx2()) {
    sqhagramclosedavx2(K, theta, trig, W, P, Q);
    return;
  }
#endif
  for (size_t a = 0; a <= K; ++a) sqhagramentries(K, a, 0, theta, trig, W, P, Q);
}

// out = 2 R' diag(v) R x with R the rows [first, first + count) of a row set (stride ld,
// len values each) and vR the same rows weighted by v: the product with the Gram matrix
// of those rows without forming it. Four rows per pass over y. y [len] scratch.
ZUB_SIMD_CLONES void gramproduct(const double* R, const double* vR, size_t ld, size_t len,
                                 size_t count, const double* x, double* y, double* out) {
  std::fill(y, y + len, 0.0);
  size_t b = 0;
  for (; b + 4 <= count; b += 4) {
    const double x0 = x[b], x1 = x[b + 1], x2 = x[b + 2], x3 = x[b + 3];
    const double* r0 = R + b * ld;
    const double* r1 = r0 + ld;
    const double* r2 = r1 + ld;
    const double* r3 = r2 + ld;
#pragma omp simd
    for (size_t t = 0; t < len; ++t) y[t] += (x0 * r0[t] + x1 * r1[t]) + (x2 * r2[t] + x3 * r3[t]);
  }
  for (; b < count; ++b) {
    const double xb = x[b];
    const double* rb = R + b * ld;
#pragma omp simd
    for (size_t t = 0; t < len; ++t) y[t] += xb * rb[t];
  }
  size_t a = 0;
  for (; a + 4 <= count; a += 4) {
    const double* v0 = vR + a * ld;
    const double* v1 = v0 + ld;
    const double* v2 = v1 + ld;
    const double* v3 = v2 + ld;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
#pragma omp simd reduction(+ : s0, s1, s2, s3)
    for (size_t t = 0; t < len; ++t) {
      s0 += v0[t] * y[t];
      s1 += v1[t] * y[t];
      s2 += v2[t] * y[t];
      s3 += v3[t] * y[t];
    }
    out[a] = 2.0 * s0;
    out[a + 1] = 2.0 * s1;
    out[a + 2] = 2.0 * s2;
    out[a + 3] = 2.0 * s3;
  }
  for (; a < count; ++a) {
    const double* va = vR + a * ld;
    double sum = 0.0;
#pragma omp simd reduction(+ : sum)
    for (size_t t = 0; t < len; ++t) sum += va[t] * y[t];
    out[a] = 2.0 * sum;
  }
}

// The refinement of sqhaharmonicsolve: 2P xi = re and 2Q eta = im for the P and Q of the
// rows (C, vC: a = 0..K; S, vS: a = 1..K are rows 1..K), driven by the Cholesky factors
// of the closed-form matrices. P, Q as in sqhagramsums; U [(K+1)^2 + K^2 + 9(K+1)] the
// factors, vectors and angles; y [h+1] scratch. False when the closed-form matrix is not
// positive definite or the steps do not settle, the solution then unusable.
ZUB_SIMD_CLONES bool sqharefine(uint32_t K, uint32_t h, const double* freqs, double fs,
                                const double* C, const double* S, const double* vC,
                                const double* vS, size_t ld, const double* re, const double* im,
                                double* xi, double* eta, double* P, double* Q, double* U,
                                double* y) {
  const size_t rows = static_cast<size_t>(K) + 1;
  const size_t len = static_cast<size_t>(h) + 1;
  double* up = U;
  double* uq = up + rows * rows;
  double* rp = uq + static_cast<size_t>(K) * K;  // residuals, then steps
  double* rq = rp + rows;
  double* dp = rq + rows;
  double* dq = dp + rows;
  double* theta = dq + rows;
  double* trig = theta + rows;  // 4 rows
  theta[0] = 0.0;
  for (size_t a = 1; a < rows; ++a) theta[a] = kTwoPi * freqs[a - 1] / fs;
  for (size_t a = 0; a < rows; ++a) {
    trig[a] = std::sin((h + 0.5) * theta[a]);
    trig[rows + a] = std::cos((h + 0.5) * theta[a]);
    trig[2 * rows + a] = std::sin(0.5 * theta[a]);
    trig[3 * rows + a] = std::cos(0.5 * theta[a]);
  }
  sqhagramclosed(K, theta, trig, WindowTransform(h, 0.8566, 0.7297), P, Q);
  if (choleskyfactor(static_cast<uint32_t>(rows), P, up) != 0 || choleskyfactor(K, Q, uq) != 0)
    return false;
  std::fill(xi, xi + rows, 0.0);
  std::fill(eta, eta + K, 0.0);
  std::copy(re, re + rows, rp);
  std::copy(im, im + K, rq);
  // Steps shrink geometrically until they reach the rounding of the residuals (about
  // the condition number times 1e-16 of the solution); a step no smaller than half the
  // one before marks that floor. On speech two or three steps suffice.
  constexpr int kMaxSteps = 12;
  double previous = std::numeric_limits<double>::infinity();
  for (int step = 0; step < kMaxSteps; ++step) {
    choleskysubst(static_cast<uint32_t>(rows), up, rp, dp);
    choleskysubst(K, uq, rq, dq);
    double dmax = 0.0, xmax = 0.0;
    for (size_t a = 0; a < rows; ++a) {
      xi[a] += dp[a];
      dmax = std::max(dmax, std::fabs(dp[a]));
      xmax = std::max(xmax, std::fabs(xi[a]));
    }
    for (size_t a = 0; a < K; ++a) {
      eta[a] += dq[a];
      dmax = std::max(dmax, std::fabs(dq[a]));
      xmax = std::max(xmax, std::fabs(eta[a]));
    }
    if (!(dmax <= xmax)) return false;  // diverging, or not a number
    if (dmax <= 1e-15 * xmax) return true;
    if (dmax > 0.5 * previous) return dmax <= 1e-11 * xmax;
    // Shrinking by r = dmax/previous per step (known from the second step on), what is
    // left is about r dmax/(1 - r) < 2 r dmax: below 1e-15 of the solution the next
    // residual is not needed.
    if (step > 0 && 2.0 * (dmax / previous) * dmax <= 1e-15 * xmax) return true;
    previous = dmax;
    gramproduct(C, vC, ld, len, rows, xi, y, rp);
    gramproduct(S + ld, vS + ld, ld, len, K, eta, y, rq);
    for (size_t a = 0; a < rows; ++a) rp[a] = re[a] - rp[a];
    for (size_t a = 0; a < K; ++a) rq[a] = im[a] - rq[a];
  }
  return false;
}

// The simplified quasi-harmonic model solved without its design matrix. Its Gram matrix
// is real and centro-symmetric: with z_a = e^{j theta_a tau} (theta_a from the measured
// frequency of harmonic a, z_0 = 1) and the sums P_ab = sum v Re z_a Re z_b and
// Q_ab = sum v Im z_a Im z_b over the half frame (v = w^2, doubled off the centre),
// G(K-a, K-b) = P_ab + Q_ab and G(K-a, K+b) = P_ab - Q_ab. The solution is
// conjugate-symmetric, x_{K-a} = xi_a + j eta_a and x_{K+a} its conjugate, so the system
// falls apart into 2P (xi_0/2, xi_1..xi_K) = Re r and 2Q (eta_1..eta_K) = Im r: two
// symmetric positive definite systems of half the size. The rotations per harmonic are
// those of sqhamatrixcreate, and the systems solved are those of its rows.
// Summing P and Q takes K^2 h multiply-adds; instead they are taken from the closed form
// of the window's transform (sqhagramclosed, O(K^2)), which differs from the sums of the
// rotated rows by rounding (about 1e-13 relative). The Cholesky factors of that matrix
// drive an iterative refinement towards the systems of the rows themselves: each step
// solves for the residual, formed as two products with the rows (O(K h)), so the
// solution converges to that of the summed matrix by a factor of about the condition
// number times 1e-13 per step. A frame where it does not settle within a few steps is
// solved with the summed matrix.
ZUB_SIMD_CLONES int sqhaharmonicsolve(hamem* mem, uint32_t L, uint32_t K, const double* freqs,
                                      double fs) {
  const uint32_t h = L / 2;
  const uint32_t n = 2 * K + 1;
  const size_t len = static_cast<size_t>(h) + 1;
  const size_t rows = static_cast<size_t>(K) + 1;
  // Rows of cos/sin(theta_a tau), a = 0..K, tau = 0..h, padded with zeros to an even
  // count and an even stride so that the Gram sums can run in 2 x 2 blocks of rows.
  const size_t ld = (len + 1) & ~size_t{1};
  const size_t prows = (rows + 1) & ~size_t{1};
  double* C = mem->basis;
  double* S = C + prows * ld;
  double* vC = S + prows * ld;
  double* vS = vC + prows * ld;
  double* ev = vS + prows * ld;
  double* od = ev + len;
  // Only the padding needs clearing: the stride's spare column and a spare row.
  for (double* base : {C, S, vC, vS}) {
    for (size_t a = 0; a < prows; ++a)
      std::fill(base + a * ld + (a < rows ? len : 0), base + (a + 1) * ld, 0.0);
  }
  const double* w = mem->window;
  const double* y = mem->frame;
  ev[0] = w[h] * y[h];
  od[0] = 0.0;
  for (uint32_t t = 1; t <= h; ++t) {
    const double zp = w[h + t] * y[h + t], zm = w[h - t] * y[h - t];
    ev[t] = zp + zm;
    od[t] = zp - zm;
  }
  // Row 0: cos 0 = 1, sin 0 = 0, so its weighted cosine row is the weight v itself.
  std::fill(C, C + len, 1.0);
  std::fill(S, S + len, 0.0);
  double* v = vC;
  v[0] = w[h] * w[h];
  for (uint32_t t = 1; t <= h; ++t) v[t] = 2.0 * w[h - t] * w[h - t];
  std::fill(vS, vS + len, 0.0);
  // Rows 1..K by rotation, as sqhamatrixcreate makes them; two harmonics per SSE2
  // register, each lane doing the scalar recurrence, so the rows are the same bit for bit.
  uint32_t a = 1;
#if defined(__SSE2__)
  for (; a + 1 <= K; a += 2) {
    double* c0 = C + a * ld;
    double* c1r = c0 + ld;
    double* s0 = S + a * ld;
    double* s1r = s0 + ld;
    const double t0 = kTwoPi * freqs[a - 1] / fs, t1 = kTwoPi * freqs[a] / fs;
    const __m128d ct = _mm_set_pd(std::cos(t1), std::cos(t0));
    const __m128d st = _mm_set_pd(std::sin(t1), std::sin(t0));
    __m128d c = ct, sn = st;
    c0[0] = c1r[0] = 1.0;
    s0[0] = s1r[0] = 0.0;
    for (uint32_t t = 1; t <= h; ++t) {
      _mm_storel_pd(c0 + t, c);
      _mm_storeh_pd(c1r + t, c);
      _mm_storel_pd(s0 + t, sn);
      _mm_storeh_pd(s1r + t, sn);
      const __m128d nc = _mm_sub_pd(_mm_mul_pd(c, ct), _mm_mul_pd(sn, st));
      sn = _mm_add_pd(_mm_mul_pd(c, st), _mm_mul_pd(sn, ct));
      c = nc;
    }
  }
#endif
  for (; a <= K; ++a) {
    double* ca = C + a * ld;
    double* sa = S + a * ld;
    ca[0] = 1.0;
    sa[0] = 0.0;
    const double theta = kTwoPi * freqs[a - 1] / fs;
    const double ct = std::cos(theta), st = std::sin(theta);
    double c = ct, sn = st;
    for (uint32_t t = 1; t <= h; ++t) {
      ca[t] = c;
      sa[t] = sn;
      const double nc = c * ct - sn * st;
      sn = c * st + sn * ct;
      c = nc;
    }
  }
  // 2P in normal (rows x rows), 2Q after it (K x K); right-hand sides, solutions and the
  // Cholesky factors in the inverse area.
  double* P = mem->normal;
  double* Q = P + rows * rows;
  double* re = mem->inverse;
  double* im = re + rows;
  double* xi = im + rows;
  double* eta = xi + rows;
  double* U = eta + rows;
  // Weighted rows and the right-hand sides in one pass per harmonic.
  for (a = 0; a <= K; ++a) {
    const double* ca = C + a * ld;
    const double* sa = S + a * ld;
    double* vca = vC + a * ld;
    double* vsa = vS + a * ld;
    double r = 0.0, i = 0.0;
    if (a == 0) {
#pragma omp simd reduction(+ : r)
      for (uint32_t t = 0; t <= h; ++t) r += ev[t];
    } else {
#pragma omp simd reduction(+ : r, i)
      for (uint32_t t = 0; t <= h; ++t) {
        vca[t] = v[t] * ca[t];
        vsa[t] = v[t] * sa[t];
        r += ev[t] * ca[t];
        i += od[t] * sa[t];
      }
    }
    re[a] = r;
    if (a > 0) im[a - 1] = i;
  }
  // The right-hand sides are formed: ev is free for the refinement's scratch.
  if (!sqharefine(K, h, freqs, fs, C, S, vC, vS, ld, re, im, xi, eta, P, Q, U, ev)) {
    sqhagramsums(K, C, S, vC, vS, ld, prows, P, Q);
    if (choleskysolve(K + 1, P, U, re, xi) != 0 || choleskysolve(K, Q, U, im, eta) != 0) return -1;
  }
  double* sol = mem->solution;
  double* r = mem->rhs;
  sol[2 * K] = 2.0 * xi[0];
  sol[2 * K + 1] = 0.0;
  r[2 * K] = re[0];
  r[2 * K + 1] = 0.0;
  for (uint32_t a = 1; a <= K; ++a) {
    sol[2 * (K - a)] = xi[a];
    sol[2 * (K - a) + 1] = eta[a - 1];
    r[2 * (K - a)] = re[a];
    r[2 * (K - a) + 1] = im[a - 1];
  }
  mirrorconjugates(sol, n);
  mirrorconjugates(r, n);
  return 0;
}

void writeamplitudesphases(const double* sol, uint32_t K, double* amplitudes, double* phases) {
  for (uint32_t k = 1; k <= K; ++k) {
    const double re = sol[2 * (K + k)], im = sol[2 * (K + k) + 1];
    if (amplitudes) amplitudes[k - 1] = 2.0 * std::sqrt(re * re + im * im);
    if (phases) phases[k - 1] = std::atan2(im, re);
  }
}

// Frequency mismatch of harmonic k in Hz from its amplitude a and slope b.
double mismatch(const double* a, const double* b) {
  return (a[0] * b[1] - a[1] * b[0]) / (kTwoPi * (a[0] * a[0] + a[1] * a[1]));
}

}  // namespace

int getharmonics(const double* x, uint32_t nx, double fs, uint32_t pos, double f0, uint32_t K,
                 double* amplitudes, double* phases, hamem* mem) {
  if (f0 == 0.0 || K == 0) return -1;
  const uint32_t L = haframesize(fs, f0);
  const uint32_t n = 2 * K + 1;
  if (!fitsworkspace(mem, nx, fs, pos, f0, K, L, n)) return -1;
  if (!prepareframe(x, nx, pos, L, mem)) return -1;
  if (haharmonicsolve(mem, L, K, f0, fs) != 0) return -1;
  if (!allfinite(mem->solution, 2 * static_cast<size_t>(n))) return -1;
  writeamplitudesphases(mem->solution, K, amplitudes, phases);
  return 0;
}

namespace {

// The quasi-harmonic fit on a frame of L samples; see getqharmonics.
int qhafit(const double* x, uint32_t nx, double fs, uint32_t pos, double f0, uint32_t K, uint32_t L,
           double* amplitudes, double* phases, double* frequencies, hamem* mem) {
  if (f0 == 0.0 || K == 0) return -1;
  const uint32_t n = 2 * K + 1;
  if (!fitsworkspace(mem, nx, fs, pos, f0, K, L, 2 * n)) return -1;
  if (!prepareframe(x, nx, pos, L, mem)) return -1;
  if (qhaharmonicsolve(mem, L, K, f0, fs, slopescale(mem->window, L / 2, fs)) != 0) return -1;
  const double* sol = mem->solution;
  if (!allfinite(sol, 4 * static_cast<size_t>(n))) return -1;
  writeamplitudesphases(sol, K, amplitudes, phases);
  if (frequencies) {
    // frequencies may be the first K doubles of the solution itself (getsqharmonics):
    // entry k-1 lies below every coefficient still to be read.
    for (uint32_t k = 1; k <= K; ++k) {
      const double d = mismatch(sol + 2 * (K + k), sol + 2 * (n + K + k));
      double f = k * f0;
      // A mismatch of half a harmonic spacing or more belongs to a neighbour; and a
      // harmonic pushed to the Nyquist frequency would merge with its mirror image.
      if (std::fabs(d) < f0 / 2 && k * f0 + d < fs / 2) f = k * f0 + d;
      frequencies[k - 1] = f;
    }
  }
  return 0;
}

}  // namespace

int getqharmonics(const double* x, uint32_t nx, double fs, uint32_t pos, double f0, uint32_t K,
                  double* amplitudes, double* phases, double* frequencies, hamem* mem) {
  return qhafit(x, nx, fs, pos, f0, K, qhaframesize(fs, f0), amplitudes, phases, frequencies, mem);
}

double hammingsquaredtransform(uint32_t h, double omega) {
  const WindowTransform W(h, 0.8566, 0.7297);
  return W(omega, std::sin((h + 0.5) * omega), std::cos((h + 0.5) * omega), std::sin(0.5 * omega),
           std::cos(0.5 * omega));
}

int getsqharmonics(const double* x, uint32_t nx, double fs, uint32_t pos, double f0, uint32_t K,
                   double* amplitudes, double* phases, double* frequencies, hamem* mem) {
  if (f0 == 0.0 || K == 0 || mem == nullptr) return -1;
  double* freqs = frequencies ? frequencies : mem->solution;
  if (getqharmonics(x, nx, fs, pos, f0, K, nullptr, nullptr, freqs, mem) != 0) return -1;
  const uint32_t L = sqhaframesize(fs, f0);
  const uint32_t n = 2 * K + 1;
  if (!prepareframe(x, nx, pos, L, mem)) return -1;
  // The frequencies are consumed here, before the solve overwrites the solution area.
  if (sqhaharmonicsolve(mem, L, K, freqs, fs) != 0) return -1;
  if (!allfinite(mem->solution, 2 * static_cast<size_t>(n))) return -1;
  writeamplitudesphases(mem->solution, K, amplitudes, phases);
  return 0;
}

namespace {
constexpr double kPrecisePeriods = 6.0;  // frame of the precise refinement, in periods
constexpr double kPreciseFloor = 2.0;    // noise floor, times the median harmonic energy
}  // namespace

uint32_t refineframesize(double fs, double f0, refinemode mode) {
  return mode == refinemode::precise ? getwinlengthnperiodsodd(kPrecisePeriods, f0, fs)
                                     : qhaframesize(fs, f0);
}

hamemptr refinememinitialize(double fs, double fmax, double f0min, refinemode mode) {
  if (!(fs > 0) || !(f0min > 0)) return nullptr;
  return makehamem(refineframesize(fs, f0min, mode), hanoharms(fs, fmax, f0min), 1);
}

double qharefinepitch(const double* x, uint32_t nx, double fs, uint32_t pos, double f0, double fmax,
                      hamem* mem, refinemode mode) {
  if (f0 == 0.0) return 0.0;
  const uint32_t K = hanoharms(fs, fmax, f0);
  if (qhafit(x, nx, fs, pos, f0, K, refineframesize(fs, f0, mode), nullptr, nullptr, nullptr,
             mem) != 0)
    return f0;
  const uint32_t n = 2 * K + 1;
  const double* sol = mem->solution;
  double floor = 0.0;
  if (mode == refinemode::precise) {
    // The basis area (2mL >= K doubles) is free once the fit is solved: the energies are
    // ordered there rather than in an allocation per frame and step.
    double* e = mem->basis;
    for (uint32_t k = 1; k <= K; ++k) {
      const double* a = sol + 2 * (K + k);
      e[k - 1] = a[0] * a[0] + a[1] * a[1];
    }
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
    swg += w * (f0 + mismatch(a, b) / k);
  }
  const double refined = swg / sw;
  return sw > 0.0 && std::isfinite(refined) ? refined : f0;
}

int refinepitch(const double* x, uint32_t nx, double fs, uint32_t shift, uint32_t first,
                uint32_t nframes, double f0min, double f0max, uint32_t iterations, double* f0,
                const double* fv, refinemode mode) {
  if (iterations == 0 || nframes == 0) return 0;
  constexpr double kDefaultFmax = 4500.0;  // Hz, harmonic limit without a voicing track
  double fmax = kDefaultFmax;
  if (fv) {
    fmax = fv[0];
    for (uint32_t i = 1; i < nframes; ++i)
      if (fv[i] > fmax) fmax = fv[i];
  }
  hamemptr mem = refinememinitialize(fs, fmax, f0min, mode);
  if (!mem) return -1;
  for (uint32_t i = 0; i < nframes; ++i) {
    if (!(f0[i] > 0.0) || f0[i] < f0min) continue;
    const uint64_t pos = first + static_cast<uint64_t>(i) * shift;
    if (pos >= nx) break;
    const double fmaxi = fv ? fv[i] : kDefaultFmax;
    for (uint32_t it = 0; it < iterations; ++it) {
      const double r =
          qharefinepitch(x, nx, fs, static_cast<uint32_t>(pos), f0[i], fmaxi, mem.get(), mode);
      if (r > f0max || r < f0min) break;
      const double d = std::fabs(r - f0[i]) / f0[i];
      if (d > 0.2) break;
      f0[i] = r;
      if (d < 0.001) break;
    }
  }
  qhamemdestroy(std::move(mem));
  return 0;
}

double getharmonicenergy(uint32_t K, const double* amplitudes) {
  return module2(amplitudes, K, nullptr);
}

// --- Synthesis
// --------------------------------------------------------------------------------------

ZUB_SIMD_CLONES int genharmonics(double* out, uint32_t pre, uint32_t post, double fs, double f0,
                                 uint32_t K, const double* amplitudes, const double* phases,
                                 double phi0, uint8_t modulate) {
  const uint64_t total = static_cast<uint64_t>(pre) + post;
  if (K == 0 || total == 0) return 0;
  const double theta = kTwoPi * f0 / fs;
  const double ct = std::cos(theta), st = std::sin(theta);
  const double start = phi0 - pre * theta;  // fundamental phase at sample 0
  if (modulate == 1) {
    // sqrt(2)/3 makes the rms of (2 - cos) over a period 1.
    double c = std::cos(start), s = std::sin(start);
    for (uint64_t i = 0; i < total; ++i) {
      out[i] *= (2.0 - c) * 0.47140452079103173;
      const double nc = c * ct - s * st;
      s = c * st + s * ct;
      c = nc;
    }
  }
  double ck = ct, sk = st;  // rotation of harmonic k per sample
  for (uint32_t k = 1; k <= K; ++k) {
    const double A = amplitudes[k - 1];
    if (A != 0.0) {
      const double psi = k * start + phases[k - 1];
      double c = std::cos(psi), s = std::sin(psi);
      for (uint64_t i = 0; i < total; ++i) {
        out[i] += A * c;
        const double nc = c * ck - s * sk;
        s = c * sk + s * ck;
        c = nc;
      }
    }
    const double nck = ck * ct - sk * st;
    sk = ck * st + sk * ct;
    ck = nck;
  }
  return 0;
}

int resamplelogampenv(double df, const double* env, uint32_t nenv, double step, double* out,
                      uint32_t nout) {
  if (nenv == 0 || nout == 0 || !(df > 0.0)) return -1;
  double lowerend = 0.0, upperend = df;
  double lowerval = env[0], upperval = env[0];
  uint32_t q = 0;  // index of the envelope point at the upper end
  for (uint32_t i = 0; i < nout; ++i) {
    const double phi = (i + 1.0) * step;
    while (phi > upperend && q < nenv) {
      lowerend = upperend;
      upperend += df;
      lowerval = upperval;
      ++q;
      upperval = env[q < nenv ? q : nenv - 1];
    }
    // Past the last point the envelope is flat at its last value.
    out[i] = q >= nenv ? env[nenv - 1] : lowerval + (phi - lowerend) * (upperval - lowerval) / df;
  }
  return 0;
}

// --- Log spectrum from harmonics ----------------------------------------------------------------

int getlogspectrumfromharms(const double* x, uint32_t nx, double fs, uint32_t pos, double f0, int N,
                            double* spectrum, hamem* mem, uint8_t sq) {
  const double beta = fs / N;
  const int half = N / 2;
  const uint32_t K = hanoharms(fs, fs, f0);
  const int fit = sq == 0 ? getharmonics(x, nx, fs, pos, f0, K, nullptr, nullptr, mem)
                          : getsqharmonics(x, nx, fs, pos, f0, K, nullptr, nullptr, nullptr, mem);
  if (fit != 0) return -1;
  // Harmonic log amplitudes ln(|a_j|/sqrt(f0)), lambda_0 = lambda_1, in the inverse area
  // that the fit no longer needs.
  double* lambda = mem->inverse;
  const double* sol = mem->solution;
  double lowest = std::numeric_limits<double>::infinity();
  for (uint32_t j = 1; j <= K; ++j) {
    const double re = sol[2 * (K + j)], im = sol[2 * (K + j) + 1];
    lambda[j] = 0.5 * std::log((re * re + im * im) / f0);
    if (lambda[j] < lowest && std::isfinite(lambda[j])) lowest = lambda[j];
  }
  // A harmonic of exactly zero amplitude has no logarithm: it takes the lowest level of
  // the others instead of spreading -inf (and NaN) through the kernel sums.
  if (!std::isfinite(lowest)) return -1;
  for (uint32_t j = 1; j <= K; ++j)
    if (!std::isfinite(lambda[j])) lambda[j] = lowest;
  lambda[0] = lambda[1];
  for (int k = 0; k <= half; ++k) spectrum[k] = 0.0;

  // Bin step of the kernel argument H = pi (phi - u)/f0, and a quarter of it for the taper.
  const double step = std::numbers::pi * beta / f0;
  const double cs = std::cos(step), sn = std::sin(step);
  const double cq = std::cos(step / 4), sq4 = std::sin(step / 4);
  double floorlevel = lambda[1];
  for (uint32_t j = 0; j <= K + 4; ++j) {
    double v;
    if (j <= K) {
      v = lambda[j];
      if (floorlevel > v) floorlevel = v;
    } else {
      v = floorlevel;
    }
    const double u = j * f0;
    const int hi = std::min(half, static_cast<int>(std::ceil((u + 4 * f0) / beta)) - 1);
    // First bin of the walk: negative frequencies for the lowest harmonics (their mirror
    // image at -u lands on positive bins), the kernel's lower edge otherwise.
    long firstbin;
    if (j >= 4) {
      firstbin = static_cast<long>(std::floor((u - 4 * f0) / beta)) + 1;
    } else if (j >= 1) {
      firstbin = -(static_cast<long>(std::ceil((4 * f0 - u) / beta)) - 1);
    } else {
      firstbin = 0;
    }
    double H0 = std::numbers::pi * (firstbin * beta - u) / f0;
    double sh = std::sin(H0), ch = std::cos(H0), s4 = std::sin(H0 / 4), c4 = std::cos(H0 / 4);
    for (long b = firstbin; b <= hi; ++b) {
      // H from the bin directly, so that it is exactly 0 on the harmonic itself.
      const double H = std::numbers::pi * (b * beta - u) / f0;
      double contribution;
      if (H == 0.0) {
        contribution = v;
      } else if (std::fabs(H) < 1e-4) {
        // Next to the centre the rotated sine is no better than its rounding; the series
        // of sinc and taper is exact to double precision there.
        contribution = v * 0.5 * (1.0 - H * H / 6.0) * (2.0 - H * H / 32.0);
      } else {
        contribution = v * 0.5 * (sh / H) * (1.0 + c4);
      }
      spectrum[b < 0 ? -b : b] += contribution;
      const double nsh = sh * cs + ch * sn;
      ch = ch * cs - sh * sn;
      sh = nsh;
      const double ns4 = s4 * cq + c4 * sq4;
      c4 = c4 * cq - s4 * sq4;
      s4 = ns4;
    }
  }
  for (int k = 1; k < half; ++k) spectrum[N - k] = spectrum[k];
  return 0;
}

// --- Phase models and polarity ---------------------------------------------------------------

double getlinphasecgrav(uint32_t K, const double* phases) {
  return K != 0 ? phases[0] : 0.0;
}

double getlinphasechazan(uint32_t K, const double* amplitudes, const double* phases) {
  if (K == 0) return 0.0;
  // U + jV = sum sqrt(A_{i-1} A_i) e^{j(phi_i - phi_{i-1})}, with A_{-1} = A_0, phi_{-1} = 0.
  double U = 0.0, V = 0.0;
  for (uint32_t i = 0; i < K; ++i) {
    const double aprev = i == 0 ? amplitudes[0] : amplitudes[i - 1];
    const double pprev = i == 0 ? 0.0 : phases[i - 1];
    const double g = std::sqrt(aprev * amplitudes[i]);
    U += g * std::cos(phases[i] - pprev);
    V += g * std::sin(phases[i] - pprev);
  }
  const double t = std::fabs(U) / std::sqrt(U * U + V * V);
  const double s = std::sqrt(1.0 - t * t);
  const double d0 = std::acos(t);
  const double cands[4] = {d0, -d0, std::numbers::pi - d0, -(std::numbers::pi - d0)};
  const double coss[4] = {t, t, -t, -t}, sins[4] = {s, -s, s, -s};
  double besterr = std::numeric_limits<double>::infinity(), best = 0.0;
  for (int c = 0; c < 4; ++c) {
    // error = sum |z_{i-1} - e^{j delta} z_i|^2, z_i = sqrt(A_i) e^{j phi_i}, z_{-1} = sqrt(A_0).
    double err = 0.0;
    double pre = std::sqrt(amplitudes[0]), pim = 0.0;
    for (uint32_t i = 0; i < K; ++i) {
      const double m = std::sqrt(amplitudes[i]);
      const double zre = m * std::cos(phases[i]), zim = m * std::sin(phases[i]);
      const double rre = coss[c] * zre - sins[c] * zim, rim = coss[c] * zim + sins[c] * zre;
      err += (pre - rre) * (pre - rre) + (pim - rim) * (pim - rim);
      pre = zre;
      pim = zim;
    }
    if (err < besterr) {
      besterr = err;
      best = cands[c];
    }
  }
  return -best;
}

polytseb memgetlinphasecreate(uint32_t n) {
  return mempolytsebcreate(n);
}
int memgetlinphasedestroy(polytseb& table) {
  return mempolytsebdestroy(table);
}

double getlinphase(uint32_t K, const double* amplitudes, const double* phases,
                   const polytseb& table) {
  if (K == 0 || !polytsebT(K, table) || !polytsebU(K - 1, table)) return 0.0;
  const size_t n = K + 1;
  std::vector<double> P1(n, 0.0), P2(n, 0.0), P3(n, 0.0), P4(n, 0.0), Q(2 * n - 1, 0.0),
      roots(4 * K);
  for (uint32_t k = 1; k <= K; ++k) {
    const double a = amplitudes[k - 1], c = std::cos(phases[k - 1]), s = std::sin(phases[k - 1]);
    accumpoly(P1.data(), K, polytsebT(k, table), k, a * c);
    accumpoly(P2.data(), K, polytsebU(k - 1, table), k - 1, a * s);
    accumpoly(P3.data(), K, polytsebT(k, table), k, k * a * s);
    accumpoly(P4.data(), K, polytsebU(k - 1, table), k - 1, k * a * c);
  }
  // Stationary points: Q = (1 - x^2) P4^2 - P3^2 = 0, degree 2K, highest power first.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) Q[i + j] += P4[i] * P4[j];
  for (size_t i = 0; i < Q.size(); ++i) Q[i] -= i + 2 < Q.size() ? Q[i + 2] : 0.0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) Q[i + j] -= P3[i] * P3[j];
  // A vanishing top harmonic lowers the degree: drop leading zeros before the root search.
  size_t lead = 0;
  while (lead + 1 < Q.size() && Q[lead] == 0.0) ++lead;
  const uint32_t degree = static_cast<uint32_t>(Q.size() - 1 - lead);
  if (degree == 0 || findroots(Q.data() + lead, degree, roots.data()) != 0) return 0.0;
  double bestF = 0.0, bestsin = 0.0, bestcos = 0.0;
  for (uint32_t r = 0; r < degree; ++r) {
    const double x = roots[2 * r];
    if (roots[2 * r + 1] != 0.0 || x < -1.0 || x > 1.0) continue;
    const double h = std::sqrt(1.0 - x * x);
    const double p2 = evalpoly(P2.data(), K, x);
    const double sinw = h * p2 > 0.0 ? -h : h;  // makes -sin(w) P2 non-negative
    const double F = evalpoly(P1.data(), K, x) - sinw * p2;
    if (F > bestF) {
      bestF = F;
      bestsin = sinw;
      bestcos = x;
    }
  }
  return -std::atan2(bestsin, bestcos);
}

double modlinphase(double wa, double wb, uint32_t N, double ra, double rb, uint32_t M) {
  if (ra == 1.0 && rb == 1.0 && M == N) return 0.0;
  return 0.5 * (ra * wa + rb * wb) * M - 0.5 * (wa + wb) * N;
}

double modlinphaseobr(double pa, double pb, double wa, double wb, uint32_t N, double ra, double rb,
                      uint32_t M) {
  if (ra == 1.0 && rb == 1.0 && M == N) return 0.0;
  const double dw = wb - wa;
  const double m = std::floor((N * wa + pa - pb + 0.5 * N * dw) / kTwoPi + 0.5);
  const double v = pb + kTwoPi * m - pa;
  return (static_cast<double>(M) / N) * (0.5 * (ra + rb) * v + dw * (N / 12.0) * (rb - ra)) - v;
}

int phasecutpolarity(const double* phases, uint32_t K) {
  if (K < 2) return 0;
  double c = 2.0 * phases[0] - phases[1];
  c -= kTwoPi * std::floor(c / kTwoPi);
  const double dpi = std::fabs(c - std::numbers::pi);
  const double d0 = std::min(c, kTwoPi - c);
  return dpi > d0 ? 1 : dpi < d0 ? -1 : 0;
}

int rpspolarity(const double* phases, uint32_t K) {
  if (K < 2) return 0;
  const double a = phases[0];
  double preve = 0.0, prevg = 0.0, tp = 0.0, tn = 0.0;
  for (uint32_t k = 2; k <= K; ++k) {
    double e = phases[k - 1] - k * a;
    double g = phases[k - 1] - std::numbers::pi - k * (a - std::numbers::pi);
    e -= kTwoPi * std::floor((e - preve) / kTwoPi + 0.5);
    g -= kTwoPi * std::floor((g - prevg) / kTwoPi + 0.5);
    tp += std::fabs(e - preve);
    tn += std::fabs(g - prevg);
    preve = e;
    prevg = g;
  }
  return tp > tn ? -1 : 1;
}

// --- Envelope modification and harmonic postfilter -------------------------------------------

int resampleharmonicenv(double df, const double* amps, const double* phases, uint32_t nh,
                        double step, const double* freqs, double* outamps, double* outphases,
                        uint32_t nout) {
  if (nh == 0 || nout == 0 || !(df > 0.0)) return -1;
  // Interval ends: log amplitude and complex value; the point at 0 Hz is (amps[0], 0).
  double lowerend = 0.0, upperend = df;
  double lolog = std::log(amps[0]), hilog = lolog;
  double lore = amps[0], loim = 0.0;
  double hire = phases ? amps[0] * std::cos(phases[0]) : amps[0];
  double hiim = phases ? amps[0] * std::sin(phases[0]) : 0.0;
  uint32_t q = 0;  // envelope point at the upper end
  for (uint32_t j = 0; j < nout; ++j) {
    const double phi = freqs ? freqs[j] : (j + 1.0) * step;
    while (phi > upperend && q < nh) {
      lowerend = upperend;
      upperend += df;
      lolog = hilog;
      lore = hire;
      loim = hiim;
      ++q;
      const uint32_t idx = q < nh ? q : nh - 1;
      hilog = std::log(amps[idx]);
      if (phases) {
        hire = amps[idx] * std::cos(phases[idx]);
        hiim = amps[idx] * std::sin(phases[idx]);
      }
    }
    if (q >= nh) {  // beyond the last point: its values held
      outamps[j] = amps[nh - 1];
      if (phases) outphases[j] = std::atan2(std::sin(phases[nh - 1]), std::cos(phases[nh - 1]));
      continue;
    }
    const double r = (phi - lowerend) / df;
    outamps[j] = std::exp(lolog + r * (hilog - lolog));
    if (phases) outphases[j] = std::atan2(loim + r * (hiim - loim), lore + r * (hire - lore));
  }
  return 0;
}

int modvocaleffort(uint32_t K, double* values, double effort, double f0, uint8_t keepenergy,
                   uint8_t logdomain) {
  if (K == 0) return 0;
  const double p = 0.05 * effort;
  double eold = 0.0, enew = 0.0;
  for (uint32_t k = 1; k <= K; ++k) {
    double& v = values[k - 1];
    const double before = logdomain ? std::exp(2.0 * v) : v * v;
    if (logdomain) {
      v += p * std::log(k * f0);
    } else {
      v *= std::pow(k * f0, p);
    }
    eold += before;
    enew += logdomain ? std::exp(2.0 * v) : v * v;
  }
  if (keepenergy != 0 && enew > 0.0) {
    for (uint32_t k = 0; k < K; ++k) {
      if (logdomain) {
        values[k] += 0.5 * std::log(eold / enew);
      } else {
        values[k] *= std::sqrt(eold / enew);
      }
    }
  }
  return 0;
}

int fuseenvelopes(double f0a, double* ampsA, uint32_t KA, double f0b, const double* ampsB,
                  uint32_t KB, double weight) {
  if (KA == 0 || KB == 0) return 0;
  std::vector<double> b;
  try {
    b.resize(KA);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const double eb = module2(ampsB, KB, nullptr);
  resampleharmonicenv(f0b, ampsB, nullptr, KB, f0a, nullptr, b.data(), nullptr, KA);
  const double ea = module2(ampsA, KA, nullptr);
  const double g = std::sqrt(ea / module2(b.data(), KA, nullptr));
  for (uint32_t j = 0; j < KA; ++j) ampsA[j] = weight * ampsA[j] + (1.0 - weight) * g * b[j];
  const double scale =
      std::sqrt((1.0 - weight) * eb + weight * ea) / std::sqrt(module2(ampsA, KA, nullptr));
  for (uint32_t j = 0; j < KA; ++j) ampsA[j] *= scale;
  return 0;
}

int harmonicpostfilter(uint32_t K, double* amps, double w0, double beta) {
  if (beta == 0.0 || K == 0) return 0;
  double f = 0.0, e = 0.0;
  for (uint32_t k = 1; k <= K; ++k) {
    const double p = amps[k - 1] * amps[k - 1];
    f += p;
    e += p * std::cos(k * w0);
  }
  // 1/sqrt of the first-order all-pole fit P(w) = s2/(1 + a^2 - 2a cos w), a = e/f.
  const double q = K / (f * (f * f - e * e));
  const double h = -2.0 * q * e * f;
  const double g = q * (e * e + f * f);
  for (uint32_t k = 1; k <= K; ++k) {
    const double u = std::sqrt(h * std::cos(k * w0) + g);
    double c = std::pow(amps[k - 1] * u, beta);
    if (!(c >= 0.5)) c = 0.5;
    if (c > 1.5) c = 1.5;
    amps[k - 1] *= c;
  }
  const double restore = std::sqrt(f / module2(amps, K, nullptr));
  for (uint32_t k = 0; k < K; ++k) amps[k] *= restore;
  return 0;
}

// --- Multi-component quasi-harmonic subtraction ------------------------------------------------

int polymcaq(double pa, double pb, double wa, double wb, uint32_t N, double* cubic) {
  const double n = N;
  const double dw = wb - wa;
  // Extra cycles that make the phase track maximally smooth.
  const double m = std::floor((n * wa + pa - pb + 0.5 * n * dw) / kTwoPi + 0.5);
  const double p = (pb - pa - n * wa + kTwoPi * m) / (n * n);
  const double q = dw / n;
  cubic[0] = (q - 2.0 * p) / n;
  cubic[1] = 3.0 * p - q;
  cubic[2] = wa;
  cubic[3] = pa;
  return 0;
}

int subtharmonicsmcaq(double* x, double fs, uint32_t ta, uint32_t tb, double f0a, double f0b,
                      uint32_t Ka, uint32_t Kb, const double* ampsA, const double* ampsB,
                      const double* phasesA, const double* phasesB) {
  if (tb <= ta || (Ka == 0 && Kb == 0)) return 0;
  const uint32_t N = tb - ta;
  const uint32_t shared = std::min(Ka, Kb);
  double cubic[4];
  for (uint32_t k = 1; k <= shared; ++k) {
    polymcaq(phasesA[k - 1], phasesB[k - 1], k * kTwoPi * f0a / fs, k * kTwoPi * f0b / fs, N,
             cubic);
    const double a0 = ampsA[k - 1], da = ampsB[k - 1] - ampsA[k - 1];
    for (uint32_t d = 0; d < N; ++d)
      x[ta + d] -= (a0 + da * d / N) * std::cos(evalpoly(cubic, 3, d));
  }
  for (uint32_t k = shared + 1; k <= Kb; ++k) {  // fading in towards frame b
    const double w = k * kTwoPi * f0b / fs;
    for (uint32_t d = 0; d < N; ++d)
      x[ta + d] -= ampsB[k - 1] * (static_cast<double>(d) / N) *
                   std::cos((static_cast<double>(d) - N) * w + phasesB[k - 1]);
  }
  for (uint32_t k = shared + 1; k <= Ka; ++k) {  // fading out after frame a
    const double w = k * kTwoPi * f0a / fs;
    for (uint32_t d = 0; d < N; ++d)
      x[ta + d] -=
          ampsA[k - 1] * (static_cast<double>(N - d) / N) * std::cos(d * w + phasesA[k - 1]);
  }
  return 0;
}

}  // namespace zub
