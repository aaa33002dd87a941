// Dense matrices and vectors: filling, order statistics, element-wise arithmetic,
// reductions, products, interpolation and printing. The factorisations and general
// solvers are in matsolve.cpp, the structured Toeplitz ones in mattoeplitz.cpp.
#include "matvect.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "matindex.h"

namespace zub {

using matindex::at;

// --- Filling and copying ---------------------------------------------------------------

int initializemat(double* a, uint32_t n, double value) {
  for (uint32_t k = 0; k < n; ++k) a[k] = value;
  return 0;
}

// Unlike initializemat, n here is the matrix dimension, so n*n elements are written and the count
// is formed in size_t to keep it from wrapping at 32 bits.
int initializedmat(double* a, uint32_t n, double value) {
  const size_t nn = static_cast<size_t>(n) * n;
  for (size_t k = 0; k < nn; ++k) a[k] = 0.0;
  // The diagonal of a row-major square matrix lies n + 1 apart: for n = 3 the indices are 0, 4 and
  // 8, and the next step, 12, ends the loop because nn is 9.
  for (size_t k = 0; k < nn; k += static_cast<size_t>(n) + 1) a[k] = value;
  return 0;
}

int identmat(double* a, uint32_t n) {
  return initializedmat(a, n, 1.0);
}

int copymat(double* dst, const double* src, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) dst[k] = src[k];
  return 0;
}

// Leaves through one of three routes: zero fill, straight copy over the flat array, or transposed
// copy by (i, j). The sizes rows and cols describe dst in each of them.
int copymatwtr(double* dst, const double* src, uint32_t rows, uint32_t cols, double factor,
               uint8_t transpose) {
  const size_t total = static_cast<size_t>(rows) * cols;
  // This test comes first so that src is not read at all for a zero factor; non-finite values in
  // src therefore cannot turn the zeros into NaN.
  if (factor == 0.0) {
    for (size_t k = 0; k < total; ++k) dst[k] = 0.0;
    return 0;
  }
  if (transpose == 0) {
    if (factor == 1.0) {
      for (size_t k = 0; k < total; ++k) dst[k] = src[k];
    } else if (factor == -1.0) {
      for (size_t k = 0; k < total; ++k) dst[k] = -src[k];
    } else {
      for (size_t k = 0; k < total; ++k) dst[k] = factor * src[k];
    }
    return 0;
  }
  // Since src is cols x rows here, its row stride is rows while that of dst is cols. Swapping the
  // two strides would go unnoticed on square matrices and scramble the others.
  for (uint32_t i = 0; i < rows; ++i)
    for (uint32_t j = 0; j < cols; ++j) dst[at(i, j, cols)] = factor * src[at(j, i, rows)];
  return 0;
}

// The result is packed, with stride cols, while src keeps its own stride srccols. With srccols =
// 4, r0 = 1 and c0 = 2, dst(0,0) comes from src[6]. The block must fit within src: a column past
// srccols would read from the start of the following row.
int copysubmatintomat(double* dst, const double* src, uint32_t rows, uint32_t cols,
                      uint32_t srccols, uint32_t r0, uint32_t c0) {
  for (uint32_t i = 0; i < rows; ++i)
    for (uint32_t j = 0; j < cols; ++j) dst[at(i, j, cols)] = src[at(r0 + i, c0 + j, srccols)];
  return 0;
}

// The reverse of copysubmatintomat: src is packed and dst has the wider stride. Elements of dst
// outside the block keep their values.
int copymatintosubmat(double* dst, const double* src, uint32_t dstcols, uint32_t rows,
                      uint32_t cols, uint32_t r0, uint32_t c0) {
  for (uint32_t i = 0; i < rows; ++i)
    for (uint32_t j = 0; j < cols; ++j) dst[at(r0 + i, c0 + j, dstcols)] = src[at(i, j, cols)];
  return 0;
}

int copysubmatintosubmat(double* dst, const double* src, uint32_t dstcols, uint32_t srccols,
                         uint32_t dr0, uint32_t dc0, uint32_t sr0, uint32_t sc0, uint32_t rows,
                         uint32_t cols) {
  for (uint32_t i = 0; i < rows; ++i)
    for (uint32_t j = 0; j < cols; ++j)
      dst[at(dr0 + i, dc0 + j, dstcols)] = src[at(sr0 + i, sc0 + j, srccols)];
  return 0;
}

int copyrowsintomat(double* dst, const double* src, uint32_t cols, uint32_t nrows,
                    const uint32_t* rowidx) {
  for (uint32_t i = 0; i < nrows; ++i)
    for (uint32_t j = 0; j < cols; ++j) dst[at(i, j, cols)] = src[at(rowidx[i], j, cols)];
  return 0;
}

// Output column i is source column colidx[i], so the list sets the order and may repeat a column:
// colidx = {2, 0} puts source column 2 first and column 0 second. The indices are used unchecked
// and must be below srccols.
int copycolsintomat(double* dst, const double* src, uint32_t rows, uint32_t ncols,
                    const uint32_t* colidx, uint32_t srccols) {
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t i = 0; i < ncols; ++i) dst[at(r, i, ncols)] = src[at(r, colidx[i], srccols)];
  return 0;
}

int copyrowscolsintomat(double* dst, const double* src, uint32_t nrows, const uint32_t* rowidx,
                        uint32_t ncols, const uint32_t* colidx, uint32_t srccols) {
  for (uint32_t i = 0; i < nrows; ++i)
    for (uint32_t j = 0; j < ncols; ++j)
      dst[at(i, j, ncols)] = src[at(rowidx[i], colidx[j], srccols)];
  return 0;
}

int exchangemats(double* a, double* b, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) std::swap(a[k], b[k]);
  return 0;
}

// Makes a full symmetric matrix from a lower triangle, such as those accumulated by
// addltriangprodmatt and addltriangcovmat. Row 0 has nothing left of the diagonal, hence the start
// at 1.
int repltriangmat(double* a, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i)
    for (uint32_t j = 0; j < i; ++j) a[at(j, i, n)] = a[at(i, j, n)];
  return 0;
}

int redistblocks(const double* src, uint32_t rows, uint32_t cols, double* dst, uint32_t brows,
                 uint32_t bcols) {
  // Integer division drops incomplete blocks: 5 rows with brows = 2 give two block rows, and the
  // last source row is not copied. Both block sizes must be non-zero.
  const uint32_t nbr = rows / brows;
  const uint32_t nbc = cols / bcols;
  size_t k = 0;
  // k runs straight through dst while the source index jumps. For a 4 x 4 source in 2 x 2 blocks,
  // the second block (bi = 0, bj = 1) fills dst[4..7] from src[2], src[3], src[6] and src[7].
  for (uint32_t bi = 0; bi < nbr; ++bi)
    for (uint32_t bj = 0; bj < nbc; ++bj)
      for (uint32_t i = 0; i < brows; ++i)
        for (uint32_t j = 0; j < bcols; ++j)
          dst[k++] = src[at(static_cast<size_t>(bi) * brows + i,
                            static_cast<size_t>(bj) * bcols + j, cols)];
  return 0;
}

// --- Order statistics ------------------------------------------------------------------

int sortelems(double* v, uint32_t n, uint32_t m, int order) {
  if (m >= n) m = n;
  // Pass i compares v[i] with everything behind it and swaps in the better value, so v[i] is final
  // when the pass ends. Stopping after pass m leaves the tail unordered and costs about n*(m+1)
  // comparisons instead of a full sort. The bound i < n is still needed when m has been clamped to
  // n.
  for (uint32_t i = 0; i <= m && i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      const bool swap = order == -1 ? v[j] > v[i] : v[i] > v[j];
      if (swap) std::swap(v[i], v[j]);
    }
  }
  return 0;
}

// Needs n >= 1. For {4, 1, 3, 2} the sort settles positions 0 to 2 as 1, 2, 3 and the result is
// v[2] = 3, with no averaging of the two middle values.
double medianelem(double* v, uint32_t n) {
  sortelems(v, n, n / 2, 0);
  return v[n / 2];
}

// Compares neighbours only, which suffices because the orderings are transitive. Zero or one
// element counts as sorted, and a NaN next to another element makes the answer 0, since its
// comparisons are false.
int issorted(const double* v, uint32_t n, int mode) {
  for (uint32_t k = 1; k < n; ++k) {
    const double p = v[k - 1], q = v[k];
    bool ok;
    switch (mode) {
      case -2:
        ok = p > q;
        break;
      case -1:
        ok = p >= q;
        break;
      case 2:
        ok = p < q;
        break;
      default:
        ok = p <= q;
        break;
    }
    if (!ok) return 0;
  }
  return 1;
}

// The strict comparison keeps the earliest of equal maxima. An empty vector yields 0, which is not
// a valid index, so maxelem needs n >= 1.
uint32_t indmaxelem(const double* v, uint32_t n) {
  uint32_t best = 0;
  for (uint32_t k = 1; k < n; ++k)
    if (v[k] > v[best]) best = k;
  return best;
}

uint32_t indminelem(const double* v, uint32_t n) {
  uint32_t best = 0;
  for (uint32_t k = 1; k < n; ++k)
    if (v[k] < v[best]) best = k;
  return best;
}

double maxelem(const double* v, uint32_t n) {
  return v[indmaxelem(v, n)];
}
double minelem(const double* v, uint32_t n) {
  return v[indminelem(v, n)];
}

// --- Element-wise arithmetic -----------------------------------------------------------

int addmat(double* a, const double* b, uint32_t n, double factor) {
  // A zero factor returns before b is read, so a stays bit for bit as it was even if b holds
  // infinities or NaN.
  if (factor == 0.0) return 0;
  if (factor == 1.0) {
    for (uint32_t k = 0; k < n; ++k) a[k] += b[k];
  } else if (factor == -1.0) {
    for (uint32_t k = 0; k < n; ++k) a[k] -= b[k];
  } else {
    for (uint32_t k = 0; k < n; ++k) a[k] += factor * b[k];
  }
  return 0;
}

// Negating the factor keeps the short paths of addmat: 1 becomes -1 and takes the plain
// subtraction, and 0 becomes -0.0, which still compares equal to 0.0 and returns at once.
int subtmat(double* a, const double* b, uint32_t n, double factor) {
  return addmat(a, b, n, -factor);
}

int summat(const double* a, const double* b, double* c, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) c[k] = a[k] + b[k];
  return 0;
}

int difmat(const double* a, const double* b, double* c, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) c[k] = a[k] - b[k];
  return 0;
}

int elemprodmat(const double* a, const double* b, double* c, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) c[k] = a[k] * b[k];
  return 0;
}

// Has no zero test, unlike elemdivmat: a zero divisor gives an infinity or NaN under IEEE
// arithmetic and the result is still 0.
int elemcocmat(const double* a, const double* b, double* c, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) c[k] = a[k] / b[k];
  return 0;
}

int addelemprodmat(const double* a, const double* b, double* c, uint32_t n, double factor) {
  if (factor == 0.0) return 0;
  if (factor == 1.0) {
    for (uint32_t k = 0; k < n; ++k) c[k] += a[k] * b[k];
  } else if (factor == -1.0) {
    for (uint32_t k = 0; k < n; ++k) c[k] -= a[k] * b[k];
  } else {
    for (uint32_t k = 0; k < n; ++k) c[k] += factor * a[k] * b[k];
  }
  return 0;
}

int elemmultmat(double* a, const double* b, uint32_t n, double factor) {
  if (factor == 0.0) return 0;
  if (factor == 1.0) {
    for (uint32_t k = 0; k < n; ++k) a[k] *= b[k];
  } else {
    for (uint32_t k = 0; k < n; ++k) a[k] = factor * a[k] * b[k];
  }
  return 0;
}

int elemdivmat(double* a, const double* b, uint32_t n, double factor) {
  if (factor == 0.0) return 0;
  for (uint32_t k = 0; k < n; ++k) {
    // The test precedes the write, so the failing element and those after it are unchanged. With a
    // = {2, 4, 6}, b = {1, 0, 3} and factor 10, a is left as {20, 4, 6}.
    if (b[k] == 0.0) return -1;
    a[k] = factor * a[k] / b[k];
  }
  return 0;
}

int eleminvmat(const double* src, double* dst, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) {
    if (src[k] == 0.0) return -1;
    dst[k] = 1.0 / src[k];
  }
  return 0;
}

int shiftmat(double* a, uint32_t n, double x) {
  if (x == 0.0) return 0;
  for (uint32_t k = 0; k < n; ++k) a[k] += x;
  return 0;
}

int scalemat(double* a, uint32_t n, double x) {
  if (x == 1.0) return 0;
  // Filling instead of multiplying also clears infinities and NaN, which a product with 0 would
  // leave as NaN.
  if (x == 0.0) return initializemat(a, n, 0.0);
  for (uint32_t k = 0; k < n; ++k) a[k] *= x;
  return 0;
}

// Touches only j <= i; the upper triangle keeps its old values, so a symmetric matrix needs
// repltriangmat afterwards to become consistent again.
int scaleltriangmat(double* a, uint32_t n, double x) {
  if (x == 1.0) return 0;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j <= i; ++j) a[at(i, j, n)] *= x;
  return 0;
}

int addconstpertmat(double* a, uint32_t n, double x) {
  for (uint32_t i = 0; i < n; ++i) a[at(i, i, n)] += x;
  return 0;
}

// --- Reductions ------------------------------------------------------------------------

int iseqmat(const double* a, const double* b, uint32_t n, double tol) {
  for (uint32_t k = 0; k < n; ++k) {
    // A tolerance of exactly 0 selects plain equality. Otherwise the bound is absolute, not
    // relative to the size of the elements, and a difference equal to tol still passes.
    if (tol != 0.0 ? std::fabs(a[k] - b[k]) > tol : a[k] != b[k]) return 0;
  }
  return 1;
}

// The result is the squared norm; no square root is taken here or in the distance routines.
double module2(const double* v, uint32_t n, const double* w) {
  return weucldist2(v, nullptr, n, w);
}

double eucldist2(const double* a, const double* b, uint32_t n) {
  double s = 0.0;
  for (uint32_t k = 0; k < n; ++k) {
    const double d = a[k] - b[k];
    s += d * d;
  }
  return s;
}

// b null stands for the zero vector, so module2 and the distances share one loop.
double weucldist2(const double* a, const double* b, uint32_t n, const double* w) {
  // The unweighted distance goes to the simpler loop of eucldist2. What remains below is a
  // weighted distance, or a norm with or without weights.
  if (!w && b) return eucldist2(a, b, n);
  double s = 0.0;
  for (uint32_t k = 0; k < n; ++k) {
    const double d = b ? a[k] - b[k] : a[k];
    if (!w) {
      s += d * d;
    } else if (w[k] != 0.0) {
      const double e = w[k] * d;
      s += e * e;
    }
  }
  return s;
}

double sumelems(const double* v, uint32_t n) {
  double s = 0.0;
  for (uint32_t k = 0; k < n; ++k) s += v[k];
  return s;
}

// Summing logarithms avoids the overflow or underflow that prodelems can meet on long vectors.
// Elements must be positive for a finite result: a zero gives minus infinity and a negative value
// NaN.
double sumlogelems(const double* v, uint32_t n) {
  double s = 0.0;
  for (uint32_t k = 0; k < n; ++k) s += std::log(v[k]);
  return s;
}

double prodelems(const double* v, uint32_t n) {
  double p = 1.0;
  for (uint32_t k = 0; k < n; ++k) p *= v[k];
  return p;
}

// The division is in floating point, so n = 0 gives 0/0, a NaN, rather than a trap.
double meanelems(const double* v, uint32_t n) {
  return sumelems(v, n) / n;
}

// Reads a[0] before looking at n, so n must be at least 1.
double mindiagmat(const double* a, uint32_t n) {
  double m = a[0];
  for (uint32_t i = 1; i < n; ++i)
    if (a[at(i, i, n)] < m) m = a[at(i, i, n)];
  return m;
}

// Forms each element of m*x in turn and weights it by x[i], so no scratch vector is needed. For x
// = (1, 2) and m = [1 2; 3 4] the rows give 5 and 11, and the result is 1*5 + 2*11 = 27. m need
// not be symmetric.
double quadtransf(const double* x, const double* m, uint32_t n) {
  double s = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    double row = 0.0;
    for (uint32_t j = 0; j < n; ++j) row += m[at(i, j, n)] * x[j];
    s += x[i] * row;
  }
  return s;
}

// --- Products --------------------------------------------------------------------------

int prodmat(const double* x, const double* y, double* z, uint32_t rows, uint32_t inner,
            uint32_t cols) {
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < cols; ++j) {
      // Each element is a row of x times a column of y. With inner = 0 the sum is empty and z is
      // filled with zeros.
      double s = 0.0;
      for (uint32_t k = 0; k < inner; ++k) s += x[at(i, k, inner)] * y[at(k, j, cols)];
      z[at(i, j, cols)] = s;
    }
  }
  return 0;
}

int addprodmat(const double* x, const double* y, double* z, uint32_t rows, uint32_t inner,
               uint32_t cols, double factor) {
  if (factor == 0.0) return 0;
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < cols; ++j) {
      double s = 0.0;
      for (uint32_t k = 0; k < inner; ++k) s += x[at(i, k, inner)] * y[at(k, j, cols)];
      // The factor is applied once to the finished sum, not to each term, so all three branches
      // share the same accumulation and rounding of s.
      if (factor == 1.0) {
        z[at(i, j, cols)] += s;
      } else if (factor == -1.0) {
        z[at(i, j, cols)] -= s;
      } else {
        z[at(i, j, cols)] += factor * s;
      }
    }
  }
  return 0;
}

int simprodmat(const double* x, const double* y, double* z, uint32_t n, uint32_t inner,
               uint8_t sym) {
  // Row i of the lower triangle accumulated over k in increasing order, the inner loop
  // walking rows of y in storage order; then mirrored.
  for (uint32_t i = 0; i < n; ++i) {
    double* zi = z + at(i, 0, n);
    // Only the part up to the diagonal is cleared, because the elements right of it are assigned
    // when later rows are mirrored.
    for (uint32_t j = 0; j <= i; ++j) zi[j] = 0.0;
    for (uint32_t k = 0; k < inner; ++k) {
      const double xik = x[at(i, k, inner)];
      const double* yk = y + at(k, 0, n);
      for (uint32_t j = 0; j <= i; ++j) zi[j] += xik * yk[j];
    }
    // Row i fills column i above the diagonal, which no later row reads or overwrites. The
    // diagonal itself is not mirrored, so it keeps its computed sum for either value of sym.
    for (uint32_t j = 0; j < i; ++j) z[at(j, i, n)] = sym == 1 ? zi[j] : -zi[j];
  }
  return 0;
}

int simpmprodmat(const double* x, const double* y, double* z, uint32_t n, uint32_t inner,
                 uint8_t sym) {
  // Without this return nn - 1 would wrap around and mid / n would divide by zero.
  if (n == 0) return 0;
  const size_t nn = static_cast<size_t>(n) * n;
  const size_t mid = (nn - 1) / 2;  // last front index: the walk stops when front > back
  // The first half in storage order, row by row with the same summation order as a
  // per-element loop over k; then each element mirrored to nn-1-front.
  for (size_t i = 0; i <= mid / n; ++i) {
    // The last row taken may be partial. For n = 3, nn is 9 and mid is 4, so row 0 is summed in
    // full and row 1 only for j = 0 and 1, ending at the centre element.
    const size_t last = i < mid / n ? n - 1 : mid % n;
    double* zi = z + i * n;
    for (size_t j = 0; j <= last; ++j) zi[j] = 0.0;
    for (uint32_t k = 0; k < inner; ++k) {
      const double xik = x[at(i, k, inner)];
      const double* yk = y + at(k, 0, n);
      for (size_t j = 0; j <= last; ++j) zi[j] += xik * yk[j];
    }
  }
  // Must follow the summation, since it reads the whole first half. For n = 3 it sends 0 to 8, 1
  // to 7, 2 to 6 and 3 to 5, while 4 maps to itself. For even n the halves do not meet.
  for (size_t front = 0; front <= mid; ++front) z[nn - 1 - front] = sym == 1 ? z[front] : -z[front];
  return 0;
}

// Element (i, j) is the dot product of rows i and j of a, so both factors are read along storage
// order. Note that cols comes before rows in the arguments.
int addltriangprodmatt(const double* a, double* z, uint32_t cols, uint32_t rows, double factor) {
  if (factor == 0.0) return 0;
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j <= i; ++j) {
      double s = 0.0;
      for (uint32_t k = 0; k < cols; ++k) s += a[at(i, k, cols)] * a[at(j, k, cols)];
      if (factor == 1.0) {
        z[at(i, j, rows)] += s;
      } else if (factor == -1.0) {
        z[at(i, j, rows)] -= s;
      } else {
        z[at(i, j, rows)] += factor * s;
      }
    }
  }
  return 0;
}

// Accumulates one outer product per call, so c must be initialised beforehand. With a = (3, 5), b
// = (1, 2) and factor 1, d is (2, 3), and 4, 6 and 9 are added at (0,0), (1,0) and (1,1).
int addltriangcovmat(double* c, const double* a, const double* b, uint32_t n, double factor) {
  if (factor == 0.0) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double di = a[i] - b[i];
    for (uint32_t j = 0; j <= i; ++j) {
      const double p = di * (a[j] - b[j]);
      c[at(i, j, n)] += factor == 1.0 ? p : factor * p;
    }
  }
  return 0;
}

int adddiagcovmat(double* c, const double* a, const double* b, uint32_t n, double factor) {
  if (factor == 0.0) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double d = a[i] - b[i];
    c[i] += factor == 1.0 ? d * d : factor * d * d;
  }
  return 0;
}

int addlintransf(const double* x, const double* m, const double* c, double* y, uint32_t cols,
                 uint32_t rows, double factor) {
  if (factor == 0.0) return 0;
  for (uint32_t i = 0; i < rows; ++i) {
    // Starting the sum from the offset means that factor scales c[i] along with the product.
    double s = c[i];
    for (uint32_t j = 0; j < cols; ++j) s += m[at(i, j, cols)] * x[j];
    y[i] += factor == 1.0 ? s : factor * s;
  }
  return 0;
}

// --- Interpolation and deltas ----------------------------------------------------------

int lininterpord(uint32_t n, const double* x, const double* y, uint32_t m, const double* xq,
                 double* yq) {
  // Queries past either end take the end values; the rest lie in [x[0], x[n-1]) and are
  // bracketed by one forward walk, since both x and xq ascend.
  uint32_t hi = m;
  // Walks back from the largest query, so n must be at least 1. Removing these queries first
  // guarantees that the forward search below stops at x[n-1] at the latest.
  while (hi > 0 && xq[hi - 1] >= x[n - 1]) {
    yq[hi - 1] = y[n - 1];
    --hi;
  }
  uint32_t lo = 0;
  // The bound hi keeps this walk off the queries already answered from the upper end, which
  // matters for n = 1, where both ends are the same point.
  while (lo < hi && xq[lo] <= x[0]) {
    yq[lo] = y[0];
    ++lo;
  }
  // j is not reset between queries, so the search takes at most n steps in total. This relies on
  // xq ascending.
  uint32_t j = 1;
  for (uint32_t q = lo; q < hi; ++q) {
    while (x[j] <= xq[q]) ++j;
    // Here x[j-1] <= xq[q] < x[j], so the divisor is positive even if x contains repeated values.
    // With x = (0, 2, 4), y = (0, 10, 30) and a query at 3, j is 2 and the result is 10 + 1*20/2 =
    // 20.
    yq[q] = y[j - 1] + (xq[q] - x[j - 1]) * (y[j] - y[j - 1]) / (x[j] - x[j - 1]);
  }
  return 0;
}

// Central difference: prev and next are two steps apart, hence the half. Values 1 and 5 give a
// slope of 2 per step, whatever the middle value is.
int getdeltawin3(double* d, const double* prev, const double* next, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) d[k] = (next[k] - prev[k]) * 0.5;
  return 0;
}

// Second difference at unit spacing, zero when the three values lie on a line. For 1, 2, 5 it is 5
// - 4 + 1 = 2.
int getdelta2win3(double* d, const double* prev, const double* cur, const double* next,
                  uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) d[k] = next[k] - 2.0 * cur[k] + prev[k];
  return 0;
}

// --- Printing --------------------------------------------------------------------------

int printfvect(const double* v, uint32_t n, const char* fmt) {
  std::fputs("[", stdout);
  for (uint32_t k = 0; k < n; ++k) {
    if (k > 0) std::fputs(" ", stdout);
    std::printf(fmt, v[k]);
  }
  std::fputs("]\n", stdout);
  return 0;
}

int printfmat(const double* a, uint32_t rows, uint32_t cols, const char* fmt) {
  std::fputs("[", stdout);
  // Without this test a matrix with rows but no columns would still print its row separators, for
  // example "[; ; ]" for three rows.
  if (rows > 0 && cols > 0) {
    for (uint32_t i = 0; i < rows; ++i) {
      if (i > 0) std::fputs("; ", stdout);
      for (uint32_t j = 0; j < cols; ++j) {
        if (j > 0) std::fputs(" ", stdout);
        std::printf(fmt, a[at(i, j, cols)]);
      }
    }
  }
  std::fputs("]\n", stdout);
  return 0;
}

}  // namespace zub
