// Factorisations, inverses and least squares of dense matrices: Cholesky (with its
// vector kernels beside their portable twins), Gauss-Jordan, pseudo-inverses.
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

namespace zub {

using matindex::at;

namespace {
constexpr double kRidge = kLeastSquaresRidge;
}  // namespace

// --- Factorisations, inverses, least squares --------------------------------------------

double choleskyinvdet(uint32_t n, double* a, double* inv, uint16_t keep) {
  if (n == 0) return 0.0;
  if (n == 1) {
    if (a[0] == 0.0) return 0.0;
    inv[0] = 1.0 / a[0];
    return a[0];
  }
  // a = U'U with U upper triangular, built row by row in the upper triangle of inv.
  double det = 1.0;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i; j < n; ++j) {
      double s = a[at(i, j, n)];
      for (uint32_t k = 0; k < i; ++k) s -= inv[at(k, i, n)] * inv[at(k, j, n)];
      if (j == i) {
        if (s < 0.0) return 0.0;
        det *= s;
        inv[at(i, i, n)] = std::sqrt(s);
      } else {
        inv[at(i, j, n)] = s / inv[at(i, i, n)];
      }
    }
  }
  if (det == 0.0) return 0.0;

  // W = U^-1 column by column, in a's upper triangle unless the input must be kept.
  std::vector<double> scratch;
  double* w = a;
  if (keep == 1) {
    try {
      scratch.resize(static_cast<size_t>(n) * n);
    } catch (const std::bad_alloc&) {
      return 0.0;
    }
    w = scratch.data();
  }
  for (uint32_t i = 0; i < n; ++i) {
    w[at(i, i, n)] = 1.0 / inv[at(i, i, n)];
    for (uint32_t k = i; k-- > 0;) {
      double s = 0.0;
      for (uint32_t m = k + 1; m <= i; ++m) s += inv[at(k, m, n)] * w[at(m, i, n)];
      w[at(k, i, n)] = -s / inv[at(k, k, n)];
    }
  }
  // a^-1 = W W'; W is upper triangular, so the sum over k starts at max(i, j) = j.
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i; j < n; ++j) {
      double s = 0.0;
      for (uint32_t k = j; k < n; ++k) s += w[at(i, k, n)] * w[at(j, k, n)];
      inv[at(i, j, n)] = s;
      inv[at(j, i, n)] = s;
    }
  }
  return det;
}

namespace {

// The inner products of two rows x0, x1 [len] with four rows y, y + ld, .., y + 3 ld:
// out[4 r + c] = x_r . y_c, every load of a y row serving two sums.
ZUB_SIMD_CLONES void dot2x4(const double* x0, const double* x1, const double* y, size_t ld,
                            size_t len, double* out) {
  const double* y0 = y;
  const double* y1 = y + ld;
  const double* y2 = y1 + ld;
  const double* y3 = y2 + ld;
  size_t k = 0;
  double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
#if defined(__SSE2__)
  __m128d a[8];
  for (auto& v : a) v = _mm_setzero_pd();
  for (; k + 2 <= len; k += 2) {
    const __m128d p = _mm_loadu_pd(x0 + k), q = _mm_loadu_pd(x1 + k);
    const __m128d b0 = _mm_loadu_pd(y0 + k), b1 = _mm_loadu_pd(y1 + k);
    const __m128d b2 = _mm_loadu_pd(y2 + k), b3 = _mm_loadu_pd(y3 + k);
    a[0] = _mm_add_pd(a[0], _mm_mul_pd(p, b0));
    a[1] = _mm_add_pd(a[1], _mm_mul_pd(p, b1));
    a[2] = _mm_add_pd(a[2], _mm_mul_pd(p, b2));
    a[3] = _mm_add_pd(a[3], _mm_mul_pd(p, b3));
    a[4] = _mm_add_pd(a[4], _mm_mul_pd(q, b0));
    a[5] = _mm_add_pd(a[5], _mm_mul_pd(q, b1));
    a[6] = _mm_add_pd(a[6], _mm_mul_pd(q, b2));
    a[7] = _mm_add_pd(a[7], _mm_mul_pd(q, b3));
  }
  for (int i = 0; i < 8; ++i) {
    double lanes[2];
    _mm_storeu_pd(lanes, a[i]);
    s[i] = lanes[0] + lanes[1];
  }
#endif
  for (; k < len; ++k) {
    s[0] += x0[k] * y0[k];
    s[1] += x0[k] * y1[k];
    s[2] += x0[k] * y2[k];
    s[3] += x0[k] * y3[k];
    s[4] += x1[k] * y0[k];
    s[5] += x1[k] * y1[k];
    s[6] += x1[k] * y2[k];
    s[7] += x1[k] * y3[k];
  }
  for (int i = 0; i < 8; ++i) out[i] = s[i];
}

}  // namespace

ZUB_SIMD_CLONES int choleskyfactor(uint32_t n, const double* a, double* u) {
  if (n == 0) return -1;
  if (n == 1) {  // as choleskyinvdet: any non-zero value is inverted
    if (a[0] == 0.0) return -1;
    u[0] = a[0];
    return 0;
  }
  // The factor of choleskyinvdet with the same pivot tests, held transposed (row i of
  // u is column i of U, u[i][k] = U(k, i) for k <= i) so that every inner product runs
  // along two rows in storage order.
  double det = 1.0;
  // Columns of U two at a time (i, i + 1): their inner products with the rows below over
  // k < i share every load; the k = i term of column i + 1 is added once column i is known.
  auto pivot = [&](double s, double& p) {
    if (s < 0.0) return false;
    det *= s;
    p = std::sqrt(s);
    return true;
  };
  uint32_t i = 0;
  for (; i + 1 < n; i += 2) {
    const double* ui = u + at(i, 0, n);
    const double* ui1 = u + at(i + 1, 0, n);
    double sii = 0.0, sij = 0.0, sjj = 0.0;
#pragma omp simd reduction(+ : sii, sij, sjj)
    for (uint32_t k = 0; k < i; ++k) {
      sii += ui[k] * ui[k];
      sij += ui[k] * ui1[k];
      sjj += ui1[k] * ui1[k];
    }
    double p0, p1;
    if (!pivot(a[at(i, i, n)] - sii, p0)) return -1;
    u[at(i, i, n)] = p0;
    const double l10 = (a[at(i, i + 1, n)] - sij) / p0;  // U(i, i+1)
    u[at(i + 1, i, n)] = l10;
    if (!pivot(a[at(i + 1, i + 1, n)] - sjj - l10 * l10, p1)) return -1;
    u[at(i + 1, i + 1, n)] = p1;
    uint32_t j = i + 2;
    for (; j + 4 <= n; j += 4) {
      double dots[8];
      dot2x4(ui, ui1, u + at(j, 0, n), n, i, dots);
      for (uint32_t r = 0; r < 4; ++r) {
        const double lj0 = (a[at(i, j + r, n)] - dots[r]) / p0;
        u[at(j + r, i, n)] = lj0;
        u[at(j + r, i + 1, n)] = (a[at(i + 1, j + r, n)] - dots[4 + r] - lj0 * l10) / p1;
      }
    }
    for (; j < n; ++j) {
      const double* uj = u + at(j, 0, n);
      double s0 = 0.0, s1 = 0.0;
#pragma omp simd reduction(+ : s0, s1)
      for (uint32_t k = 0; k < i; ++k) {
        s0 += ui[k] * uj[k];
        s1 += ui1[k] * uj[k];
      }
      const double lj0 = (a[at(i, j, n)] - s0) / p0;
      u[at(j, i, n)] = lj0;
      u[at(j, i + 1, n)] = (a[at(i + 1, j, n)] - s1 - lj0 * l10) / p1;
    }
  }
  if (i < n) {  // the last column of an odd order
    const double* ui = u + at(i, 0, n);
    double s = 0.0;
#pragma omp simd reduction(+ : s)
    for (uint32_t k = 0; k < i; ++k) s += ui[k] * ui[k];
    double p;
    if (!pivot(a[at(i, i, n)] - s, p)) return -1;
    u[at(i, i, n)] = p;
  }
  return det == 0.0 ? -1 : 0;
}

ZUB_SIMD_CLONES void choleskysubst(uint32_t n, const double* u, const double* b, double* x) {
  if (n == 1) {
    x[0] = b[0] / u[0];
    return;
  }
  // U'z = b (forward, along the rows of u), then U x = z (backward, by columns of u).
  for (uint32_t i = 0; i < n; ++i) {
    const double* ui = u + at(i, 0, n);
    double s = 0.0;
#pragma omp simd reduction(+ : s)
    for (uint32_t k = 0; k < i; ++k) s += ui[k] * x[k];
    x[i] = (b[i] - s) / ui[i];
  }
  for (uint32_t i = n; i-- > 0;) {
    const double xi = x[i] / u[at(i, i, n)];
    x[i] = xi;
    const double* ui = u + at(i, 0, n);
#pragma omp simd
    for (uint32_t k = 0; k < i; ++k) x[k] -= ui[k] * xi;
  }
}

int choleskysolve(uint32_t n, const double* a, double* u, const double* b, double* x) {
  if (choleskyfactor(n, a, u) != 0) return -1;
  choleskysubst(n, u, b, x);
  return 0;
}

namespace {

// Forward elimination shared by the Gauss-Jordan inverses. `symmetric` limits the rows of
// inv to the columns that can be non-zero so far (reach), as the lower triangle of the
// inverse of a symmetric matrix needs no more.
int gaussforward(uint32_t n, double* a, double* inv, bool symmetric) {
  uint32_t reach = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i > reach) reach = i;
    if (a[at(i, i, n)] == 0.0) {
      uint32_t j = i + 1;
      while (j < n && a[at(j, i, n)] == 0.0) ++j;
      if (j == n) return -1;
      if (j > reach) reach = j;
      for (uint32_t k = i; k < n; ++k) std::swap(a[at(i, k, n)], a[at(j, k, n)]);
      const uint32_t last = symmetric ? reach : n - 1;
      for (uint32_t k = 0; k <= last; ++k) std::swap(inv[at(i, k, n)], inv[at(j, k, n)]);
    }
    const uint32_t last = symmetric ? reach : n - 1;
    for (uint32_t j = i + 1; j < n; ++j) {
      if (a[at(j, i, n)] == 0.0) continue;
      const double q = a[at(j, i, n)] / a[at(i, i, n)];
      a[at(j, i, n)] = 0.0;
      for (uint32_t k = i + 1; k < n; ++k) a[at(j, k, n)] -= q * a[at(i, k, n)];
      for (uint32_t k = 0; k <= last; ++k) inv[at(j, k, n)] -= q * inv[at(i, k, n)];
    }
  }
  return 0;
}

void gaussbackward(uint32_t n, double* a, double* inv, bool symmetric) {
  for (uint32_t i = n; i-- > 0;) {
    const double d = 1.0 / a[at(i, i, n)];
    a[at(i, i, n)] = 1.0;
    const uint32_t lasti = symmetric ? i : n - 1;
    for (uint32_t k = 0; k <= lasti; ++k) inv[at(i, k, n)] *= d;
    for (uint32_t j = i; j-- > 0;) {
      if (a[at(j, i, n)] == 0.0) continue;
      const double v = a[at(j, i, n)];
      a[at(j, i, n)] = 0.0;
      const uint32_t lastj = symmetric ? j : n - 1;
      for (uint32_t k = 0; k <= lastj; ++k) inv[at(j, k, n)] -= v * inv[at(i, k, n)];
    }
  }
}

}  // namespace

int simgaussinv(uint32_t n, double* a, double* inv) {
  if (n == 0) return -1;
  if (n == 1) {
    if (a[0] == 0.0) return -1;
    inv[0] = 1.0 / a[0];
    return 0;
  }
  identmat(inv, n);
  if (gaussforward(n, a, inv, true) != 0) return -1;
  gaussbackward(n, a, inv, true);
  return repltriangmat(inv, n);
}

int gaussinv(uint32_t n, double* a, double* inv) {
  if (n == 0) return -1;
  if (n == 1) {
    if (a[0] == 0.0) return -1;
    inv[0] = 1.0 / a[0];
    return 0;
  }
  identmat(inv, n);
  if (gaussforward(n, a, inv, false) != 0) return -1;
  gaussbackward(n, a, inv, false);
  return 0;
}

int gausssolveleqs(uint32_t n, double* a, double* b, double* x) {
  if (n == 0) return -1;
  if (n == 1) {
    if (a[0] == 0.0) return -1;
    x[0] = b[0] / a[0];
    return 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (a[at(i, i, n)] == 0.0) {
      uint32_t j = i + 1;
      while (j < n && a[at(j, i, n)] == 0.0) ++j;
      if (j == n) return -1;
      for (uint32_t k = i; k < n; ++k) std::swap(a[at(i, k, n)], a[at(j, k, n)]);
      std::swap(b[i], b[j]);
    }
    for (uint32_t j = i + 1; j < n; ++j) {
      if (a[at(j, i, n)] == 0.0) continue;
      const double q = a[at(j, i, n)] / a[at(i, i, n)];
      a[at(j, i, n)] = 0.0;
      for (uint32_t k = i + 1; k < n; ++k) a[at(j, k, n)] -= q * a[at(i, k, n)];
      b[j] -= q * b[i];
    }
  }
  for (uint32_t i = n; i-- > 0;) {
    x[i] = b[i] / a[at(i, i, n)];
    if (x[i] == 0.0) continue;
    for (uint32_t j = i; j-- > 0;)
      if (a[at(j, i, n)] != 0.0) b[j] -= a[at(j, i, n)] * x[i];
  }
  return 0;
}

namespace {

// Work area of the normal-equation routines: caller's array, or one allocated here for
// the duration of the call. data() is null when the allocation failed.
class WorkArea {
 public:
  WorkArea(double* given, size_t count) : ptr_(given) {
    if (ptr_) return;
    try {
      owned_.resize(count);
      ptr_ = owned_.data();
    } catch (const std::bad_alloc&) {
      ptr_ = nullptr;
    }
  }
  double* data() const { return ptr_; }

 private:
  std::vector<double> owned_;
  double* ptr_;
};

// g = a'a (+ ridge) inverted into ginv; false when not positive definite.
bool invertnormalmatrix(const double* a, uint32_t rows, uint32_t cols, double* g, double* ginv,
                        uint16_t reg) {
  // Lower triangle of a'a accumulated row by row of a (the same summation order over k as
  // one dot product per element, but walking a in storage order), then mirrored.
  for (uint32_t i = 0; i < cols; ++i)
    for (uint32_t j = 0; j <= i; ++j) g[at(i, j, cols)] = 0.0;
  for (uint32_t k = 0; k < rows; ++k) {
    const double* ak = a + at(k, 0, cols);
    for (uint32_t i = 0; i < cols; ++i) {
      const double aki = ak[i];
      double* gi = g + at(i, 0, cols);
      for (uint32_t j = 0; j <= i; ++j) gi[j] += aki * ak[j];
    }
  }
  for (uint32_t i = 0; i < cols; ++i)
    for (uint32_t j = 0; j < i; ++j) g[at(j, i, cols)] = g[at(i, j, cols)];
  if (reg == 1) {
    for (uint32_t i = 0; i < cols; ++i) g[at(i, i, cols)] += kRidge * i * i;
  }
  return choleskyinvdet(cols, g, ginv, 0) != 0.0;
}

}  // namespace

int pseudoinv(const double* a, double* p, uint32_t rows, uint32_t cols, double* work,
              uint16_t reg) {
  const size_t cc = static_cast<size_t>(cols) * cols;
  WorkArea area(work, 2 * cc);
  if (!area.data()) return -1;
  double* g = area.data();
  double* ginv = g + cc;
  if (!invertnormalmatrix(a, rows, cols, g, ginv, reg)) return -1;
  for (uint32_t i = 0; i < cols; ++i) {
    for (uint32_t j = 0; j < rows; ++j) {
      double s = 0.0;
      for (uint32_t k = 0; k < cols; ++k) s += ginv[at(i, k, cols)] * a[at(j, k, cols)];
      p[at(i, j, rows)] = s;
    }
  }
  return 0;
}

int solveleastsquares(const double* a, const double* b, double* x, uint32_t rows, uint32_t cols,
                      uint32_t nrhs, double* work, uint16_t reg) {
  const size_t cc = static_cast<size_t>(cols) * cols;
  WorkArea area(work, static_cast<size_t>(cols) * nrhs + 2 * cc);
  if (!area.data()) return -1;
  double* g = area.data();
  double* ginv = g + cc;
  double* q = ginv + cc;
  if (!invertnormalmatrix(a, rows, cols, g, ginv, reg)) return -1;
  for (uint32_t i = 0; i < cols; ++i) {
    for (uint32_t j = 0; j < nrhs; ++j) {
      double s = 0.0;
      for (uint32_t k = 0; k < rows; ++k) s += a[at(k, i, cols)] * b[at(k, j, nrhs)];
      q[at(i, j, nrhs)] = s;
    }
  }
  for (uint32_t i = 0; i < cols; ++i) {
    for (uint32_t j = 0; j < nrhs; ++j) {
      double s = 0.0;
      for (uint32_t k = 0; k < cols; ++k) s += ginv[at(i, k, cols)] * q[at(k, j, nrhs)];
      x[at(i, j, nrhs)] = s;
    }
  }
  return 0;
}

}  // namespace zub
