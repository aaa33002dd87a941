// Structured solvers: symmetric Toeplitz systems by Levinson bordering (whole and split
// into even and odd halves) and 2 x 2 block Toeplitz systems by the block recursion, each
// vector kernel beside its portable twin.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "matindex.h"
#include "matvect.h"
#include "simdclones.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(ZUB_AVX2_KERNELS)
#include <immintrin.h>
#endif

namespace zub {

using matindex::at;

namespace {

// One step of the symmetric Toeplitz bordering shared by the inverse and the solver: f
// [i] is the first column of the inverse of the leading i x i block and e the reflection
// coefficient; g [i+1] receives the first column for the leading (i+1) x (i+1) block.
// |e| = 1 makes that block singular (1 - e^2 = 0), whichever the sign: a correlation of
// +1 or -1 between neighbouring lags; the result is then false.
bool borderfirstcolumn(uint32_t i, double e, const double* f, double* g) {
  if (e == 1.0 || e == -1.0) return false;
  const double c = 1.0 / (1.0 - e * e);
  const double h = -e * c;
  g[0] = c * f[0];
  g[i] = h * f[0];
#pragma omp simd
  for (uint32_t k = 1; k < i; ++k) g[k] = c * f[k] + h * f[i - k];
  return true;
}

}  // namespace

int toeplitzsiminv(uint32_t n, const double* t, double* inv) {
  if (n == 0) return -1;
  if (n == 1) {
    if (t[0] == 0.0) return -1;
    inv[0] = 1.0 / t[0];
    return 0;
  }
  std::vector<double> scratch;
  try {
    scratch.resize(3 * static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // f, g: first columns of the leading block inverses (current and next); v: the
  // bordering row.
  double* f = scratch.data();
  double* g = f + n;
  double* v = g + n;
  const size_t nn = static_cast<size_t>(n) * n;
  for (size_t k = 0; k < nn; ++k) inv[k] = 0.0;
  f[0] = 1.0 / t[0];
  inv[0] = 1.0 / t[0];
  for (uint32_t i = 1; i < n; ++i) {
    // f is the first column of the inverse of the leading i x i block; bordering it by
    // one row and column needs only the reflection coefficient e.
    double e = 0.0;
    for (uint32_t j = 0; j < i; ++j) e += t[at(i, j, n)] * f[j];
    if (!borderfirstcolumn(i, e, f, g)) return -1;
    std::swap(f, g);
    // The new block inverse is the old one bordered with zeros plus l*v', where l is the
    // new last column (f reversed) and v' = e_i' - t(i, 0..i-1)*(old inverse). Columns
    // beyond i of the old inverse are zero, so they get no update. v is accumulated row
    // by row (k outer) so that the O(n^3) work walks inv in storage order.
    for (uint32_t col = 0; col <= i; ++col) v[col] = 0.0;
    for (uint32_t k = 0; k < i; ++k) {
      const double tik = t[at(i, k, n)];
      const double* row = inv + at(k, 0, n);
      for (uint32_t col = 0; col < i; ++col) v[col] += tik * row[col];
    }
    for (uint32_t col = 0; col <= i; ++col) v[col] = (col == i ? 1.0 : 0.0) - v[col];
    for (uint32_t k = 0; k <= i; ++k) {
      const double lk = f[i - k];
      double* row = inv + at(k, 0, n);
      for (uint32_t col = 0; col <= i; ++col) row[col] += lk * v[col];
    }
  }
  return 0;
}

ZUB_SIMD_CLONES int toeplitzsimsolve(uint32_t n, const double* r, const double* b, double* x,
                                     uint32_t nrhs, double* work) {
  if (n == 0 || r[0] == 0.0) return -1;
  // f: first column of the inverse of the leading i x i block, kept together with its
  // reverse fr (fr[k] = f[i-1-k]) and with r reversed (rr), so that every loop of the
  // recursion runs forwards through memory; the solutions are kept column by column.
  const size_t nn = n;
  double* f = work;
  double* fr = f + nn;
  double* g = fr + nn;
  double* gr = g + nn;
  double* rr = gr + nn;
  double* xc = rr + nn;  // nrhs columns of n
  for (uint32_t k = 0; k < n; ++k) rr[k] = r[n - 1 - k];
  f[0] = fr[0] = 1.0 / r[0];
  for (uint32_t j = 0; j < nrhs; ++j) xc[j * nn] = b[j] / r[0];
  for (uint32_t i = 1; i < n; ++i) {
    // Bordering, as in toeplitzsiminv: the reflection coefficient e extends f by one.
    const double* ri = rr + (n - 1 - i);  // ri[k] = r[i-k]
    double e = 0.0;
#pragma omp simd reduction(+ : e)
    for (uint32_t k = 0; k < i; ++k) e += ri[k] * f[k];
    if (e == 1.0 || e == -1.0) return -1;  // singular leading block (see borderfirstcolumn)
    const double c = 1.0 / (1.0 - e * e);
    const double h = -e * c;
    // g[k] = c f[k] + h f[i-k] for k = 0..i (f[i] = 0), and its reverse.
    g[0] = c * f[0];
    gr[0] = h * f[0];
#pragma omp simd
    for (uint32_t k = 1; k < i; ++k) {
      g[k] = c * f[k] + h * fr[k - 1];
      gr[k] = c * fr[k - 1] + h * f[k];
    }
    g[i] = h * f[0];
    gr[i] = c * f[0];
    std::swap(f, g);
    std::swap(fr, gr);
    // [x; 0] solves the bordered system except in its last row; the last column of the
    // new inverse (f reversed) corrects that row alone.
    if (nrhs == 2) {  // both parts of a complex right-hand side, each load used twice
      double* x0 = xc;
      double* x1 = xc + nn;
      double e0 = 0.0, e1 = 0.0;
#pragma omp simd reduction(+ : e0, e1)
      for (uint32_t k = 0; k < i; ++k) {
        e0 += ri[k] * x0[k];
        e1 += ri[k] * x1[k];
      }
      const double d0 = b[2 * i] - e0, d1 = b[2 * i + 1] - e1;
      x0[i] = 0.0;
      x1[i] = 0.0;
#pragma omp simd
      for (uint32_t k = 0; k <= i; ++k) {
        x0[k] += d0 * fr[k];
        x1[k] += d1 * fr[k];
      }
      continue;
    }
    for (uint32_t j = 0; j < nrhs; ++j) {
      double* xj = xc + j * nn;
      double ex = 0.0;
#pragma omp simd reduction(+ : ex)
      for (uint32_t k = 0; k < i; ++k) ex += ri[k] * xj[k];
      const double d = b[at(i, j, nrhs)] - ex;
      xj[i] = 0.0;
#pragma omp simd
      for (uint32_t k = 0; k <= i; ++k) xj[k] += d * fr[k];
    }
  }
  for (uint32_t k = 0; k < n; ++k)
    for (uint32_t j = 0; j < nrhs; ++j) x[at(k, j, nrhs)] = xc[j * nn + k];
  return 0;
}

namespace {

// The pairs (f[lo], f[hi]) ... (f[k], f[k]) of a Levinson step not yet done, one at a
// time: f[k] <- c f[k] + h f[i-k] from both ends, adding sum ri1[k] f[k] over them to e.
inline double levinsontail(size_t lo, size_t hi, double c, double h, double* f, const double* ri1,
                           double e) {
  for (; lo < hi; ++lo, --hi) {
    const double a = f[lo], b = f[hi];
    f[lo] = c * a + h * b;
    f[hi] = c * b + h * a;
    e += ri1[lo] * f[lo] + ri1[hi] * f[hi];
  }
  if (lo == hi) {
    f[lo] = c * f[lo] + h * f[lo];
    e += ri1[lo] * f[lo];
  }
  return e;
}

// One Levinson step in place: f (first column of the inverse of the leading i x i block,
// f[i] = 0 on entry) becomes the first column for order i + 1, f[k] <- c f[k] + h f[i-k]
// pairwise from both ends. Returns the next reflection sum, sum_k ri1[k] f[k] over the new
// f, with ri1[k] = r[i+1-k], formed in the same pass.
double levinsonstep(size_t i, double c, double h, double* f, const double* ri1) {
  size_t lo = 0, hi = i;
  double e = 0.0;
#if defined(__SSE2__)
  // Two pairs per pass: (lo, lo+1) from the front, (hi-1, hi) from the back, the back
  // pair swapped within the register so that lanes hold partners.
  const __m128d cc = _mm_set1_pd(c), hh = _mm_set1_pd(h);
  __m128d acc = _mm_setzero_pd();
  for (; lo + 2 < hi; lo += 2, hi -= 2) {
    const __m128d a = _mm_loadu_pd(f + lo);
    const __m128d bs = _mm_loadu_pd(f + hi - 1);
    const __m128d b = _mm_shuffle_pd(bs, bs, 1);
    const __m128d na = _mm_add_pd(_mm_mul_pd(cc, a), _mm_mul_pd(hh, b));
    const __m128d nb = _mm_add_pd(_mm_mul_pd(cc, b), _mm_mul_pd(hh, a));
    const __m128d nbs = _mm_shuffle_pd(nb, nb, 1);
    _mm_storeu_pd(f + lo, na);
    _mm_storeu_pd(f + hi - 1, nbs);
    acc = _mm_add_pd(acc, _mm_mul_pd(_mm_loadu_pd(ri1 + lo), na));
    acc = _mm_add_pd(acc, _mm_mul_pd(_mm_loadu_pd(ri1 + hi - 1), nbs));
  }
  double lanes[2];
  _mm_storeu_pd(lanes, acc);
  e = lanes[0] + lanes[1];
#endif
  return levinsontail(lo, hi, c, h, f, ri1, e);
}

// Grows the centred solutions of toeplitzevenoddsolve from order 2q + 1 to 2q + 3. With y
// the old solution bordered by one zero at each end, t y misses b only in its first and
// last rows, by de in both (even part) or by -dl and dl (odd part); the columns u and Ju
// of the new inverse (u = f, centre q + 1) correct both rows at once: xe += de (u + Ju),
// xo += dl (Ju - u). When `next`, the residual sums of the order-(2q+5) step are formed in
// the same pass: re = sum_d r[q+2+d] x_e(d) over d = -(q+1)..q+1, ro likewise for x_o,
// with dn[d] = r[q+2-d]. centredtail does offsets d..q+1 one at a time, adding to se, so.
inline void centredtail(size_t d, size_t q, double de, double dl, const double* f, double* xe,
                        double* xo, const double* up, const double* dn, bool next, double& se,
                        double& so) {
  const double* fc = f + (q + 1);
  for (; d <= q + 1; ++d) {
    const double a = fc[d], b = f[q + 1 - d];
    xe[d] += de * (a + b);
    xo[d] += dl * (b - a);
    if (next) {
      se += (up[d] + dn[d]) * xe[d];
      so += (up[d] - dn[d]) * xo[d];
    }
  }
}

void centredstep(size_t q, double de, double dl, const double* f, double* xe, double* xo,
                 const double* r, const double* dn, bool next, double& re, double& ro) {
  const double* fc = f + (q + 1);  // fc[d] = u(d); u(-d) = f[q+1-d]
  const double* up = r + (q + 2);  // up[d] = r[q+2+d]
  xe[q + 1] = 0.0;
  xo[q + 1] = 0.0;
  xe[0] += de * (2.0 * fc[0]);
  size_t d = 1;
  double se = 0.0, so = 0.0;
#if defined(__SSE2__)
  const __m128d dev = _mm_set1_pd(de), dlv = _mm_set1_pd(dl);
  __m128d ae = _mm_setzero_pd(), ao = _mm_setzero_pd();
  for (; d + 1 <= q + 1; d += 2) {
    const __m128d a = _mm_loadu_pd(fc + d);
    const __m128d bs = _mm_loadu_pd(f + q - d);  // u(-d-1), u(-d)
    const __m128d b = _mm_shuffle_pd(bs, bs, 1);
    const __m128d ne = _mm_add_pd(_mm_loadu_pd(xe + d), _mm_mul_pd(dev, _mm_add_pd(a, b)));
    const __m128d no = _mm_add_pd(_mm_loadu_pd(xo + d), _mm_mul_pd(dlv, _mm_sub_pd(b, a)));
    _mm_storeu_pd(xe + d, ne);
    _mm_storeu_pd(xo + d, no);
    if (next) {
      const __m128d u = _mm_loadu_pd(up + d), w = _mm_loadu_pd(dn + d);
      ae = _mm_add_pd(ae, _mm_mul_pd(_mm_add_pd(u, w), ne));
      ao = _mm_add_pd(ao, _mm_mul_pd(_mm_sub_pd(u, w), no));
    }
  }
  double lanes[2];
  _mm_storeu_pd(lanes, ae);
  se = lanes[0] + lanes[1];
  _mm_storeu_pd(lanes, ao);
  so = lanes[0] + lanes[1];
#endif
  centredtail(d, q, de, dl, f, xe, xo, up, dn, next, se, so);
  if (next) {
    re = r[q + 2] * xe[0] + se;
    ro = so;
  }
}

#if defined(ZUB_AVX2_KERNELS)
// The lanes of v added in a fixed order.
ZUB_TARGET_AVX2 inline double lanesum(__m256d v) {
  double l[4];
  _mm256_storeu_pd(l, v);
  return (l[0] + l[1]) + (l[2] + l[3]);
}

// levinsonstep with four pairs per pass (the back four reversed within the register).
ZUB_TARGET_AVX2 double levinsonstepavx2(size_t i, double c, double h, double* f,
                                        const double* ri1) {
  size_t lo = 0, hi = i;
  const __m256d cc = _mm256_set1_pd(c), hh = _mm256_set1_pd(h);
  __m256d acc = _mm256_setzero_pd();
  for (; lo + 6 < hi; lo += 4, hi -= 4) {
    const __m256d a = _mm256_loadu_pd(f + lo);
    const __m256d b = _mm256_permute4x64_pd(_mm256_loadu_pd(f + hi - 3), 0x1b);
    const __m256d na = _mm256_add_pd(_mm256_mul_pd(cc, a), _mm256_mul_pd(hh, b));
    const __m256d nb = _mm256_add_pd(_mm256_mul_pd(cc, b), _mm256_mul_pd(hh, a));
    const __m256d nbs = _mm256_permute4x64_pd(nb, 0x1b);
    _mm256_storeu_pd(f + lo, na);
    _mm256_storeu_pd(f + hi - 3, nbs);
    acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(ri1 + lo), na));
    acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(ri1 + hi - 3), nbs));
  }
  return levinsontail(lo, hi, c, h, f, ri1, lanesum(acc));
}

// centredstep with four offsets per pass.
ZUB_TARGET_AVX2 void centredstepavx2(size_t q, double de, double dl, const double* f, double* xe,
                                     double* xo, const double* r, const double* dn, bool next,
                                     double& re, double& ro) {
  const double* fc = f + (q + 1);
  const double* up = r + (q + 2);
  xe[q + 1] = 0.0;
  xo[q + 1] = 0.0;
  xe[0] += de * (2.0 * fc[0]);
  size_t d = 1;
  const __m256d dev = _mm256_set1_pd(de), dlv = _mm256_set1_pd(dl);
  __m256d ae = _mm256_setzero_pd(), ao = _mm256_setzero_pd();
  for (; d + 3 <= q + 1; d += 4) {
    const __m256d a = _mm256_loadu_pd(fc + d);
    // u(-d-3) .. u(-d), reversed
    const __m256d b = _mm256_permute4x64_pd(_mm256_loadu_pd(f + q - d - 2), 0x1b);
    const __m256d ne =
        _mm256_add_pd(_mm256_loadu_pd(xe + d), _mm256_mul_pd(dev, _mm256_add_pd(a, b)));
    const __m256d no =
        _mm256_add_pd(_mm256_loadu_pd(xo + d), _mm256_mul_pd(dlv, _mm256_sub_pd(b, a)));
    _mm256_storeu_pd(xe + d, ne);
    _mm256_storeu_pd(xo + d, no);
    if (next) {
      const __m256d u = _mm256_loadu_pd(up + d), w = _mm256_loadu_pd(dn + d);
      ae = _mm256_add_pd(ae, _mm256_mul_pd(_mm256_add_pd(u, w), ne));
      ao = _mm256_add_pd(ao, _mm256_mul_pd(_mm256_sub_pd(u, w), no));
    }
  }
  double se = lanesum(ae), so = lanesum(ao);
  centredtail(d, q, de, dl, f, xe, xo, up, dn, next, se, so);
  if (next) {
    re = r[q + 2] * xe[0] + se;
    ro = so;
  }
}
#endif

}  // namespace

int toeplitzevenoddsolve(uint32_t m, const double* r, const double* be, const double* bo,
                         double* xe, double* xo, double* work) {
  if (r[0] == 0.0) return -1;
  const size_t n = 2 * static_cast<size_t>(m) + 1;
  // f: first column of the inverse of the leading i x i block, updated in place pairwise
  // (f[k] with f[i-k]); rr: r reversed, so that the reflection sums run forwards.
  double* f = work;
  double* rr = work + n;
  for (size_t k = 0; k < n; ++k) rr[k] = r[n - 1 - k];
  f[0] = 1.0 / r[0];
  xe[0] = be[0] / r[0];
  xo[0] = 0.0;
  double e = n > 1 ? r[1] * f[0] : 0.0;  // reflection sum of order 1
  // Residual sums of the centred solutions bordered by zeros, for the order-3 step.
  double re = n > 1 ? r[1] * xe[0] : 0.0, ro = 0.0;
#if defined(ZUB_AVX2_KERNELS)
  const bool wide = haveavx2();
#endif
  for (size_t i = 1; i < n; ++i) {
    if (e == 1.0 || e == -1.0) return -1;  // singular leading block
    const double c = 1.0 / (1.0 - e * e);
    const double h = -e * c;
    // [f; 0] and its reverse combine into the first column of the order-(i+1) inverse;
    // the sum for the next order comes with it (r[i+1-k] = rr[n-2-i+k]; unused at the end).
    f[i] = 0.0;
    const double* ri1 = i + 1 < n ? rr + (n - 2 - i) : rr;
#if defined(ZUB_AVX2_KERNELS)
    e = wide ? levinsonstepavx2(i, c, h, f, ri1) : levinsonstep(i, c, h, f, ri1);
#else
    e = levinsonstep(i, c, h, f, ri1);
#endif
    if (i % 2 != 0) continue;
    // Order i + 1 = 2q + 3 is odd: grow the centred solutions.
    const size_t q = i / 2 - 1;
    const double de = be[q + 1] - re;  // first-row (and last-row) residual, even part
    const double dl = bo[q + 1] + ro;  // last-row residual, odd part (first row: -dl)
#if defined(ZUB_AVX2_KERNELS)
    if (wide) {
      centredstepavx2(q, de, dl, f, xe, xo, r, rr + (n - 3 - q), q + 1 < m, re, ro);
      continue;
    }
#endif
    centredstep(q, de, dl, f, xe, xo, r, rr + (n - 3 - q), q + 1 < m, re, ro);
  }
  return 0;
}

namespace {

// 2 x 2 row-major helpers for the block recursion.
inline void mul22(const double* a, const double* b, double* c) {  // c = a b
  c[0] = a[0] * b[0] + a[1] * b[2];
  c[1] = a[0] * b[1] + a[1] * b[3];
  c[2] = a[2] * b[0] + a[3] * b[2];
  c[3] = a[2] * b[1] + a[3] * b[3];
}

// inv = a^-1 for a 2 x 2 a; false when singular (determinant exactly 0).
inline bool inverse22(const double* a, double* inv) {
  const double det = a[0] * a[3] - a[1] * a[2];
  if (det == 0.0) return false;
  inv[0] = a[3] / det;
  inv[1] = -a[1] / det;
  inv[2] = -a[2] / det;
  inv[3] = a[0] / det;
  return true;
}

// inv = (I - a b)^-1; false when singular.
inline bool invidminus(const double* a, const double* b, double* inv) {
  double p[4];
  mul22(a, b, p);
  const double m0 = 1.0 - p[0], m1 = -p[1], m2 = -p[2], m3 = 1.0 - p[3];
  const double det = m0 * m3 - m1 * m2;
  if (det == 0.0) return false;
  inv[0] = m3 / det;
  inv[1] = -m1 / det;
  inv[2] = -m2 / det;
  inv[3] = m0 / det;
  return true;
}

// p = T' X for a block T = [a, -s; s, b] (row-major, so T' = [a, s; -s, b]) and a 2 x 2 X.
inline void blockttx(const double* tt, const double* x, double* p) {
  p[0] = tt[0] * x[0] + tt[2] * x[2];
  p[1] = tt[0] * x[1] + tt[2] * x[3];
  p[2] = tt[1] * x[0] + tt[3] * x[2];
  p[3] = tt[1] * x[1] + tt[3] * x[3];
}

// The combination of a block step from the residual ef of [f; 0]: alpha = (I - (D ef D)
// ef)^-1 and beta = -ef alpha. False when singular.
inline bool blockcoefficients(const double* ef, double* alpha, double* beta) {
  const double eb[4] = {ef[0], -ef[1], -ef[2], ef[3]};
  if (!invidminus(eb, ef, alpha)) return false;
  mul22(ef, alpha, beta);
  for (int i = 0; i < 4; ++i) beta[i] = -beta[i];
  return true;
}

// One step of the block recursion: f [4(k+1)] holds the first block column of the
// inverse of the leading k x k block matrix and receives that of order k + 1. ef [4]
// holds the residual of [f; 0] in the new last block row, sum_q T_{k-q}' f_q, on entry
// and, when `next`, that of order k + 1 over the new f on return, formed in the same pass
// as the update. False when the new leading block system is singular.
ZUB_SIMD_CLONES bool levinsonblockstepbase(uint32_t k, const double* t, double* f, double* ef,
                                           bool next) {
  double alpha[4], beta[4];
  if (!blockcoefficients(ef, alpha, beta)) return false;
  double e[4] = {0.0, 0.0, 0.0, 0.0};
#if defined(__SSE2__)
  // Blocks as two rows per register. f'_q = f_q alpha + (D f_r D) beta, r = k - q, whose
  // rows are fq0 A0 + fq1 A1 + fr0 B0 - fr1 B1 and fq2 A0 + fq3 A1 - fr2 B0 + fr3 B1
  // (A, B the rows of alpha and beta); T_d' f' adds a f'0 + s f'1 and -s f'0 + b f'1.
  const __m128d A0 = _mm_loadu_pd(alpha), A1 = _mm_loadu_pd(alpha + 2);
  const __m128d B0 = _mm_loadu_pd(beta), B1 = _mm_loadu_pd(beta + 2);
  const __m128d zero = _mm_setzero_pd();
  const __m128d NB0 = _mm_sub_pd(zero, B0), NB1 = _mm_sub_pd(zero, B1);
  __m128d E0 = zero, E1 = zero;
  auto update = [&](__m128d p0, __m128d p1, __m128d o0, __m128d o1, __m128d& n0, __m128d& n1) {
    const __m128d p00 = _mm_unpacklo_pd(p0, p0), p01 = _mm_unpackhi_pd(p0, p0);
    const __m128d p10 = _mm_unpacklo_pd(p1, p1), p11 = _mm_unpackhi_pd(p1, p1);
    const __m128d o00 = _mm_unpacklo_pd(o0, o0), o01 = _mm_unpackhi_pd(o0, o0);
    const __m128d o10 = _mm_unpacklo_pd(o1, o1), o11 = _mm_unpackhi_pd(o1, o1);
    n0 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(p00, A0), _mm_mul_pd(p01, A1)),
                    _mm_add_pd(_mm_mul_pd(o00, B0), _mm_mul_pd(o01, NB1)));
    n1 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(p10, A0), _mm_mul_pd(p11, A1)),
                    _mm_add_pd(_mm_mul_pd(o10, NB0), _mm_mul_pd(o11, B1)));
  };
  auto accumulate = [&](size_t lag, __m128d n0, __m128d n1) {
    const double* tt = t + 4 * lag;
    E0 = _mm_add_pd(
        E0, _mm_add_pd(_mm_mul_pd(_mm_load1_pd(tt), n0), _mm_mul_pd(_mm_load1_pd(tt + 2), n1)));
    E1 = _mm_add_pd(
        E1, _mm_add_pd(_mm_mul_pd(_mm_load1_pd(tt + 1), n0), _mm_mul_pd(_mm_load1_pd(tt + 3), n1)));
  };
  for (uint32_t q = 0; 2 * q <= k; ++q) {
    const uint32_t r = k - q;
    double* fq = f + 4 * static_cast<size_t>(q);
    double* fr = f + 4 * static_cast<size_t>(r);
    const __m128d q0 = _mm_loadu_pd(fq), q1 = _mm_loadu_pd(fq + 2);
    const __m128d r0 = r < k ? _mm_loadu_pd(fr) : zero, r1 = r < k ? _mm_loadu_pd(fr + 2) : zero;
    __m128d nq0, nq1;
    update(q0, q1, r0, r1, nq0, nq1);
    if (r != q) {
      __m128d nr0, nr1;
      update(r0, r1, q0, q1, nr0, nr1);
      _mm_storeu_pd(fr, nr0);
      _mm_storeu_pd(fr + 2, nr1);
      if (next) accumulate(k + 1 - r, nr0, nr1);
    }
    _mm_storeu_pd(fq, nq0);
    _mm_storeu_pd(fq + 2, nq1);
    if (next) accumulate(k + 1 - q, nq0, nq1);
  }
  _mm_storeu_pd(e, E0);
  _mm_storeu_pd(e + 2, E1);
#else
  for (uint32_t q = 0; 2 * q <= k; ++q) {
    const uint32_t r = k - q;
    double fq[4] = {0, 0, 0, 0}, fr[4] = {0, 0, 0, 0};
    std::copy(f + 4 * static_cast<size_t>(q), f + 4 * static_cast<size_t>(q) + 4, fq);
    if (r < k) std::copy(f + 4 * static_cast<size_t>(r), f + 4 * static_cast<size_t>(r) + 4, fr);
    const double dfr[4] = {fr[0], -fr[1], -fr[2], fr[3]};  // D f_r D
    const double dfq[4] = {fq[0], -fq[1], -fq[2], fq[3]};
    double p1[4], p2[4], p[4];
    double* nq = f + 4 * static_cast<size_t>(q);
    double* nr = f + 4 * static_cast<size_t>(r);
    if (r != q) {
      double p3[4], p4[4];
      mul22(fr, alpha, p3);
      mul22(dfq, beta, p4);
      for (int i = 0; i < 4; ++i) nr[i] = p3[i] + p4[i];
      if (next) {
        blockttx(t + 4 * static_cast<size_t>(k + 1 - r), nr, p);
        for (int i = 0; i < 4; ++i) e[i] += p[i];
      }
    }
    mul22(fq, alpha, p1);
    mul22(dfr, beta, p2);
    for (int i = 0; i < 4; ++i) nq[i] = p1[i] + p2[i];
    if (next) {
      blockttx(t + 4 * static_cast<size_t>(k + 1 - q), nq, p);
      for (int i = 0; i < 4; ++i) e[i] += p[i];
    }
  }
#endif
  for (int i = 0; i < 4; ++i) ef[i] = e[i];
  return true;
}

#if defined(ZUB_AVX2_KERNELS)
// f_p alpha + (D f_o D) beta for blocks p and o (row 0 in the low half), with A0, A1 the
// rows of alpha in both halves and B0, B1 the rows of beta with the signs of D.
ZUB_TARGET_AVX2 inline __m256d blockupdate(__m256d p, __m256d o, __m256d A0, __m256d A1, __m256d B0,
                                           __m256d B1) {
  const __m256d px = _mm256_permute_pd(p, 0x0), py = _mm256_permute_pd(p, 0xf);
  const __m256d ox = _mm256_permute_pd(o, 0x0), oy = _mm256_permute_pd(o, 0xf);
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(px, A0), _mm256_mul_pd(py, A1)),
                       _mm256_add_pd(_mm256_mul_pd(ox, B0), _mm256_mul_pd(oy, B1)));
}

// T' n for the block T at tt: rows tt0 n0 + tt2 n1 and tt3 n1 + tt1 n0.
ZUB_TARGET_AVX2 inline __m256d blockttxavx2(const double* tt, __m256d n) {
  const __m256d u = _mm256_mul_pd(_mm256_set_pd(tt[3], tt[3], tt[0], tt[0]), n);
  const __m256d v =
      _mm256_mul_pd(_mm256_set_pd(tt[1], tt[1], tt[2], tt[2]), _mm256_permute2f128_pd(n, n, 1));
  return _mm256_add_pd(u, v);
}

// levinsonblockstepbase with a whole 2 x 2 block per AVX2 register (row 0 in the low
// half): the same products and sums, so the results are identical.
ZUB_TARGET_AVX2 bool levinsonblockstepavx2(uint32_t k, const double* t, double* f, double* ef,
                                           bool next) {
  double alpha[4], beta[4];
  if (!blockcoefficients(ef, alpha, beta)) return false;
  const __m256d A0 = _mm256_set_pd(alpha[1], alpha[0], alpha[1], alpha[0]);
  const __m256d A1 = _mm256_set_pd(alpha[3], alpha[2], alpha[3], alpha[2]);
  const __m256d B0 = _mm256_set_pd(-beta[1], -beta[0], beta[1], beta[0]);  // B0, -B0
  const __m256d B1 = _mm256_set_pd(beta[3], beta[2], -beta[3], -beta[2]);  // -B1, B1
  const __m256d zero = _mm256_setzero_pd();
  __m256d E = zero;
  for (uint32_t q = 0; 2 * q <= k; ++q) {
    const uint32_t r = k - q;
    double* fq = f + 4 * static_cast<size_t>(q);
    double* fr = f + 4 * static_cast<size_t>(r);
    const __m256d pq = _mm256_loadu_pd(fq);
    const __m256d pr = r < k ? _mm256_loadu_pd(fr) : zero;
    const __m256d nq = blockupdate(pq, pr, A0, A1, B0, B1);
    if (r != q) {
      const __m256d nr = blockupdate(pr, pq, A0, A1, B0, B1);
      _mm256_storeu_pd(fr, nr);
      if (next) E = _mm256_add_pd(E, blockttxavx2(t + 4 * static_cast<size_t>(k + 1 - r), nr));
    }
    _mm256_storeu_pd(fq, nq);
    if (next) E = _mm256_add_pd(E, blockttxavx2(t + 4 * static_cast<size_t>(k + 1 - q), nq));
  }
  _mm256_storeu_pd(ef, E);
  return true;
}
#endif

bool levinsonblockstepsum(uint32_t k, const double* t, double* f, double* ef, bool next) {
#if defined(ZUB_AVX2_KERNELS)
  if (haveavx2()) return levinsonblockstepavx2(k, t, f, ef, next);
#endif
  return levinsonblockstepbase(k, t, f, ef, next);
}

}  // namespace

ZUB_SIMD_CLONES int blocktoeplitz2solve(uint32_t n, const double* t, const double* c, double* x,
                                        uint32_t nrhs, double* work) {
  if (n == 0) return -1;
  // f: first block column of the inverse of the leading k x k block matrix (M_k f = e_1),
  // each block 2 x 2 row-major. With D = diag(1, -1), T_d' = D T_d D for every block of
  // this shape ([a, -s; s, b]), and the last block column is then b_q = D f_{k-1-q} D:
  // one recursion serves both.
  double* f = work;
  double* d = work + 4 * static_cast<size_t>(n);  // the new block row's residual
  if (!inverse22(t, f)) return -1;
  const size_t w = 2 * static_cast<size_t>(nrhs);  // doubles per block row of x and c
  for (uint32_t j = 0; j < nrhs; ++j) {
    x[j] = f[0] * c[j] + f[1] * c[nrhs + j];
    x[nrhs + j] = f[2] * c[j] + f[3] * c[nrhs + j];
  }
  double ef[4];  // residual sum of order 2: T_1' f_0
  if (n > 1) blockttx(t + 4, f, ef);
  for (uint32_t k = 1; k < n; ++k) {
    if (!levinsonblockstepsum(k, t, f, ef, k + 1 < n)) return -1;
    // x' = [x; 0] + b' (c_k - sum_q T_{k-q}' x_q), b'_q = D f'_{k-q} D.
    for (uint32_t j = 0; j < nrhs; ++j) {
      double s0 = 0.0, s1 = 0.0;
      for (uint32_t q = 0; q < k; ++q) {
        const double* tt = t + 4 * static_cast<size_t>(k - q);
        const double x0 = x[q * w + j], x1 = x[q * w + nrhs + j];
        s0 += tt[0] * x0 + tt[2] * x1;
        s1 += tt[1] * x0 + tt[3] * x1;
      }
      d[j] = c[k * w + j] - s0;
      d[nrhs + j] = c[k * w + nrhs + j] - s1;
    }
    for (uint32_t j = 0; j < nrhs; ++j) {
      x[k * w + j] = 0.0;
      x[k * w + nrhs + j] = 0.0;
    }
    for (uint32_t q = 0; q <= k; ++q) {
      const double* fb = f + 4 * static_cast<size_t>(k - q);  // b'_q = D fb D
      for (uint32_t j = 0; j < nrhs; ++j) {
        x[q * w + j] += fb[0] * d[j] - fb[1] * d[nrhs + j];
        x[q * w + nrhs + j] += -fb[2] * d[j] + fb[3] * d[nrhs + j];
      }
    }
  }
  return 0;
}

ZUB_SIMD_CLONES int blocktoeplitz2evenoddsolve(uint32_t m, const double* t, const double* c,
                                               double* x, double* work) {
  const size_t n = 2 * static_cast<size_t>(m) + 1;
  double* f = work;  // first block column of the leading block inverse, as above
  if (!inverse22(t, f)) return -1;
  // Blocks of x and c are 2 x 2: row = component, column = right-hand side (even, odd).
  // The centre block of an even solution has no second component, of an odd one no first.
  x[0] = f[0] * c[0] + f[1] * c[2];
  x[1] = 0.0;
  x[2] = 0.0;
  x[3] = f[2] * c[1] + f[3] * c[3];
  double ef[4];  // residual sum of order 2: T_1' f_0
  if (n > 1) blockttx(t + 4, f, ef);
  for (size_t k = 1; k < n; ++k) {
    if (!levinsonblockstepsum(static_cast<uint32_t>(k), t, f, ef, k + 1 < n)) return -1;
    if (k % 2 != 0) continue;
    // Order k + 1 = 2q + 3 is odd: the centred solutions of order 2q + 1, bordered by a
    // zero block at each end, miss c only in the first and last block rows. With X_-d
    // = D X_d S (S = diag(1, -1) over the two right-hand sides) the last row's residual
    // is c_{q+1} - T_{q+1}' X_0 - sum_{d=1..q} (T_{q+1-d}' X_d + T_{q+1+d}' D X_d S),
    // and the first row's its mirror; U = D times it. The new inverse's first block
    // column F (centre q + 1) and last, J F D, correct both rows at once:
    // X_d += F_{q+1+d} U S + D F_{q+1-d} U for d = 0 .. q + 1.
    const size_t q = k / 2 - 1;
    const double* fc = f + 4 * (q + 1);
    const double* cq = c + 4 * (q + 1);
    double* xq = x + 4 * (q + 1);
    xq[0] = xq[1] = xq[2] = xq[3] = 0.0;
#if defined(__SSE2__)
    // Rows of 2 x 2 blocks per register: (even, odd) of one component.
    const __m128d flip = _mm_set_pd(-0.0, 0.0);   // xor: negate the odd column
    const __m128d flip0 = _mm_set_pd(0.0, -0.0);  // xor: negate the even column
    auto ttx = [](const double* tt, __m128d x0, __m128d x1, __m128d& r0, __m128d& r1) {
      r0 = _mm_add_pd(
          r0, _mm_add_pd(_mm_mul_pd(_mm_load1_pd(tt), x0), _mm_mul_pd(_mm_load1_pd(tt + 2), x1)));
      r1 = _mm_add_pd(r1, _mm_add_pd(_mm_mul_pd(_mm_load1_pd(tt + 1), x0),
                                     _mm_mul_pd(_mm_load1_pd(tt + 3), x1)));
    };
    __m128d rho0 = _mm_setzero_pd(), rho1 = _mm_setzero_pd();
    ttx(t + 4 * (q + 1), _mm_loadu_pd(x), _mm_loadu_pd(x + 2), rho0, rho1);
    for (size_t d = 1; d <= q; ++d) {
      const __m128d x0 = _mm_loadu_pd(x + 4 * d), x1 = _mm_loadu_pd(x + 4 * d + 2);
      ttx(t + 4 * (q + 1 - d), x0, x1, rho0, rho1);
      ttx(t + 4 * (q + 1 + d), _mm_xor_pd(x0, flip), _mm_xor_pd(x1, flip0), rho0, rho1);
    }
    const __m128d u0 = _mm_sub_pd(_mm_loadu_pd(cq), rho0);
    const __m128d u1 = _mm_sub_pd(rho1, _mm_loadu_pd(cq + 2));
    const __m128d us0 = _mm_xor_pd(u0, flip), us1 = _mm_xor_pd(u1, flip);
    for (size_t d = 0; d <= q + 1; ++d) {
      const __m128d a0 = _mm_loadu_pd(fc + 4 * d), a1 = _mm_loadu_pd(fc + 4 * d + 2);
      const __m128d b0 = _mm_loadu_pd(fc - 4 * d), b1 = _mm_loadu_pd(fc - 4 * d + 2);
      const __m128d top = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_unpacklo_pd(a0, a0), us0),
                                                _mm_mul_pd(_mm_unpackhi_pd(a0, a0), us1)),
                                     _mm_add_pd(_mm_mul_pd(_mm_unpacklo_pd(b0, b0), u0),
                                                _mm_mul_pd(_mm_unpackhi_pd(b0, b0), u1)));
      const __m128d bottom = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(_mm_unpacklo_pd(a1, a1), us0),
                                                   _mm_mul_pd(_mm_unpackhi_pd(a1, a1), us1)),
                                        _mm_add_pd(_mm_mul_pd(_mm_unpacklo_pd(b1, b1), u0),
                                                   _mm_mul_pd(_mm_unpackhi_pd(b1, b1), u1)));
      double* xd = x + 4 * d;
      _mm_storeu_pd(xd, _mm_add_pd(_mm_loadu_pd(xd), top));
      _mm_storeu_pd(xd + 2, _mm_add_pd(_mm_loadu_pd(xd + 2), bottom));
    }
#else
    double rho[4];
    blockttx(t + 4 * (q + 1), x, rho);
    for (size_t d = 1; d <= q; ++d) {
      const double* xd = x + 4 * d;
      const double dxs[4] = {xd[0], -xd[1], -xd[2], xd[3]};  // D X_d S
      double p1[4], p2[4];
      blockttx(t + 4 * (q + 1 - d), xd, p1);
      blockttx(t + 4 * (q + 1 + d), dxs, p2);
      for (int i = 0; i < 4; ++i) rho[i] += p1[i] + p2[i];
    }
    const double u[4] = {cq[0] - rho[0], cq[1] - rho[1], -(cq[2] - rho[2]), -(cq[3] - rho[3])};
    const double us[4] = {u[0], -u[1], u[2], -u[3]};  // U S
    for (size_t d = 0; d <= q + 1; ++d) {
      double p1[4], p2[4];
      mul22(fc + 4 * d, us, p1);
      mul22(fc - 4 * d, u, p2);
      double* xd = x + 4 * d;
      xd[0] += p1[0] + p2[0];
      xd[1] += p1[1] + p2[1];
      xd[2] += p1[2] - p2[2];
      xd[3] += p1[3] - p2[3];
    }
#endif
  }
  return 0;
}

}  // namespace zub
