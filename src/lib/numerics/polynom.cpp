#include "polynom.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#include "matvect.h"

namespace zub {

// --- Parabolic interpolation -------------------------------------------------------------

int parabfitpoints(double y0, double y1, double y2, double* coeffs) {
  coeffs[0] = (y0 + y2 - 2.0 * y1) * 0.5;
  coeffs[1] = (y2 - y0) * 0.5;
  coeffs[2] = y1;
  return 0;
}

int parabfit(const double* y, double* coeffs) {
  return parabfitpoints(y[0], y[1], y[2], coeffs);
}

int parabfitpointsxy(double x0, double x1, double x2, double y0, double y1, double y2,
                     double* coeffs) {
  const double d = (x0 - x1) * (x0 - x2) * (x1 - x2);
  coeffs[0] = (x2 * (y1 - y0) + x1 * (y0 - y2) + x0 * (y2 - y1)) / d;
  coeffs[1] = (x2 * x2 * (y0 - y1) + x1 * x1 * (y2 - y0) + x0 * x0 * (y1 - y2)) / d;
  coeffs[2] = (x1 * x2 * (x1 - x2) * y0 + x2 * x0 * (x2 - x0) * y1 + x0 * x1 * (x0 - x1) * y2) / d;
  return 0;
}

int parabfitxy(const double* x, const double* y, double* coeffs) {
  return parabfitpointsxy(x[0], x[1], x[2], y[0], y[1], y[2], coeffs);
}

double parabextx(const double* coeffs) {
  return -coeffs[1] / (2.0 * coeffs[0]);
}

double parabexty(const double* coeffs) {
  return coeffs[2] - coeffs[1] * coeffs[1] / (4.0 * coeffs[0]);
}

// --- Evaluation and arithmetic -----------------------------------------------------------

double evalpoly(const double* c, uint32_t m, double x) {
  double r = c[0];
  for (uint32_t i = 1; i <= m; ++i) r = x * r + c[i];
  return r;
}

double evalpolyd(const double* c, uint32_t m, double x) {
  double r = m * c[0];
  for (uint32_t i = 1; i < m; ++i) r = x * r + (m - i) * c[i];
  return r;
}

int accumpoly(double* target, uint32_t targetorder, const double* source, uint32_t sourceorder,
              double factor) {
  if (sourceorder > targetorder) return -1;
  if (factor == 0.0) return 0;
  for (uint32_t i = 0; i <= sourceorder; ++i) {
    const double s = source[sourceorder - i];
    target[targetorder - i] += factor == 1.0 ? s : factor * s;
  }
  return 0;
}

int polyfit(const double* x, const double* y, uint32_t npoints, double* coeffs, uint32_t order) {
  if (!x || !y || !coeffs || npoints == 0) return -1;
  const size_t n = static_cast<size_t>(order) + 1;
  std::vector<double> moments, rhs, normal, inverse;
  try {
    moments.assign(2 * n - 1, 0.0);
    rhs.assign(n, 0.0);
    normal.resize(n * n);
    inverse.resize(n * n);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  moments[0] = npoints;
  for (uint32_t p = 0; p < npoints; ++p) {
    double power = 1.0;
    rhs[0] += y[p];
    for (size_t k = 1; k < 2 * n - 1; ++k) {
      power *= x[p];
      moments[k] += power;
      if (k < n) rhs[k] += y[p] * power;
    }
  }
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) normal[i * n + j] = moments[i + j];
  if (gaussinv(static_cast<uint32_t>(n), normal.data(), inverse.data()) != 0) return -1;
  for (size_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (size_t j = 0; j < n; ++j) s += inverse[i * n + j] * rhs[j];
    coeffs[order - i] = s;  // solution i multiplies x^i; output is highest power first
  }
  return 0;
}

// --- Roots -------------------------------------------------------------------------------

namespace {

// Row-major square matrix view for the eigenvalue routines.
struct Square {
  double* a;
  size_t n;
  double& operator()(size_t i, size_t j) { return a[i * n + j]; }
};

// Balancing by powers of two: similarity scalings D^-1 A D that make each row and column
// of similar size, so that rounding in the QR iteration is relative to the matrix's
// actual scale. Powers of two keep the scaling itself exact.
void balancematrix(Square h) {
  constexpr double kRadix = 2.0;
  constexpr double kRadix2 = kRadix * kRadix;
  bool done = false;
  while (!done) {
    done = true;
    for (size_t i = 0; i < h.n; ++i) {
      double r = 0.0, c = 0.0;
      for (size_t j = 0; j < h.n; ++j) {
        if (j == i) continue;
        c += std::fabs(h(j, i));
        r += std::fabs(h(i, j));
      }
      if (c == 0.0 || r == 0.0) continue;
      const double s = c + r;
      double f = 1.0;
      double g = r / kRadix;
      while (c < g) {
        f *= kRadix;
        c *= kRadix2;
      }
      g = r * kRadix;
      while (c > g) {
        f /= kRadix;
        c /= kRadix2;
      }
      if ((c + r) / f < 0.95 * s) {
        done = false;
        const double inv = 1.0 / f;
        for (size_t j = 0; j < h.n; ++j) h(i, j) *= inv;
        for (size_t j = 0; j < h.n; ++j) h(j, i) *= f;
      }
    }
  }
}

// |e| is negligible next to s when adding it leaves s unchanged in single precision: the
// deflation criterion of the QR iteration, deliberately coarser than double rounding.
bool negligible(double e, double s) {
  return static_cast<float>(std::fabs(e) + s) == static_cast<float>(s);
}

double signof(double magnitude, double sign) {
  return sign >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

// Eigenvalues of the upper Hessenberg matrix h (destroyed) by the shifted double-step QR
// iteration. wr, wi out [n]. Returns false when one eigenvalue takes 30 iterations.
bool hessenbergeigen(Square h, double* wr, double* wi) {
  const size_t n = h.n;
  double anorm = 0.0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i > 0 ? i - 1 : 0; j < n; ++j) anorm += std::fabs(h(i, j));

  // nn is the last row of the active block; the eigenvalues below it have split off.
  // t accumulates the exceptional shifts subtracted from the diagonal.
  ptrdiff_t nn = static_cast<ptrdiff_t>(n) - 1;
  double t = 0.0;
  while (nn >= 0) {
    int its = 0;
    for (;;) {
      // Look for a single small subdiagonal element to split the matrix.
      ptrdiff_t l = nn;
      for (; l >= 1; --l) {
        double s = std::fabs(h(l - 1, l - 1)) + std::fabs(h(l, l));
        if (s == 0.0) s = anorm;
        if (negligible(h(l, l - 1), s)) {
          h(l, l - 1) = 0.0;
          break;
        }
      }
      if (l < 0) l = 0;
      double x = h(nn, nn);
      if (l == nn) {  // one real root split off
        wr[nn] = x + t;
        wi[nn] = 0.0;
        --nn;
        break;
      }
      double y = h(nn - 1, nn - 1);
      double w = h(nn, nn - 1) * h(nn - 1, nn);
      if (l == nn - 1) {  // a 2x2 block split off: two real roots or a conjugate pair
        const double p = 0.5 * (y - x);
        const double q = p * p + w;
        double z = std::sqrt(std::fabs(q));
        x += t;
        if (q >= 0.0) {
          z = p + signof(z, p);
          wr[nn - 1] = wr[nn] = x + z;
          if (z != 0.0) wr[nn] = x - w / z;
          wi[nn - 1] = wi[nn] = 0.0;
        } else {
          wr[nn - 1] = wr[nn] = x + p;
          wi[nn] = z;
          wi[nn - 1] = -z;
        }
        nn -= 2;
        break;
      }
      if (its == 30) return false;
      if (its == 10 || its == 20) {  // exceptional shift to break a cycle
        t += x;
        for (ptrdiff_t i = 0; i <= nn; ++i) h(i, i) -= x;
        const double s = std::fabs(h(nn, nn - 1)) + std::fabs(h(nn - 1, nn - 2));
        y = x = 0.75 * s;
        w = -0.4375 * s * s;
      }
      ++its;
      // Find two consecutive small subdiagonal elements: the double step starts at m.
      ptrdiff_t m = nn - 2;
      double p = 0.0, q = 0.0, r = 0.0, z = 0.0;
      for (; m >= l; --m) {
        z = h(m, m);
        r = x - z;
        double s = y - z;
        p = (r * s - w) / h(m + 1, m) + h(m, m + 1);
        q = h(m + 1, m + 1) - z - r - s;
        r = h(m + 2, m + 1);
        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
        p /= s;
        q /= s;
        r /= s;
        if (m == l) break;
        const double u = std::fabs(h(m, m - 1)) * (std::fabs(q) + std::fabs(r));
        const double v =
            std::fabs(p) * (std::fabs(h(m - 1, m - 1)) + std::fabs(z) + std::fabs(h(m + 1, m + 1)));
        if (negligible(u, v)) break;
      }
      for (ptrdiff_t i = m + 2; i <= nn; ++i) {
        h(i, i - 2) = 0.0;
        if (i != m + 2) h(i, i - 3) = 0.0;
      }
      // Double QR step on rows l..nn and columns m..nn, as a chain of Householder
      // reflections chasing the bulge down the subdiagonal.
      for (ptrdiff_t k = m; k <= nn - 1; ++k) {
        if (k != m) {
          p = h(k, k - 1);
          q = h(k + 1, k - 1);
          r = k != nn - 1 ? h(k + 2, k - 1) : 0.0;
          x = std::fabs(p) + std::fabs(q) + std::fabs(r);
          if (x != 0.0) {
            p /= x;
            q /= x;
            r /= x;
          }
        }
        const double s = signof(std::sqrt(p * p + q * q + r * r), p);
        if (s == 0.0) continue;
        if (k == m) {
          if (l != m) h(k, k - 1) = -h(k, k - 1);
        } else {
          h(k, k - 1) = -s * x;
        }
        p += s;
        x = p / s;
        y = q / s;
        z = r / s;
        q /= p;
        r /= p;
        for (ptrdiff_t j = k; j <= nn; ++j) {
          p = h(k, j) + q * h(k + 1, j);
          if (k != nn - 1) {
            p += r * h(k + 2, j);
            h(k + 2, j) -= p * z;
          }
          h(k + 1, j) -= p * y;
          h(k, j) -= p * x;
        }
        const ptrdiff_t last = std::min(nn, k + 3);
        for (ptrdiff_t i = l; i <= last; ++i) {
          p = x * h(i, k) + y * h(i, k + 1);
          if (k != nn - 1) {
            p += z * h(i, k + 2);
            h(i, k + 2) -= p * r;
          }
          h(i, k + 1) -= p * q;
          h(i, k) -= p;
        }
      }
    }
  }
  return true;
}

}  // namespace

int findroots(const double* c, uint32_t m, double* roots) {
  if (m == 0) return 0;
  const size_t n = m;
  std::vector<double> work;
  try {
    work.assign(n * n + 2 * n, 0.0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  Square h{work.data(), n};
  double* wr = work.data() + n * n;
  double* wi = wr + n;
  // Companion matrix: its characteristic polynomial is p(x)/c[0].
  for (size_t j = 0; j < n; ++j) h(0, j) = -c[j + 1] / c[0];
  for (size_t i = 1; i < n; ++i) h(i, i - 1) = 1.0;
  balancematrix(h);
  if (!hessenbergeigen(h, wr, wi)) return -1;
  for (size_t i = 0; i < n; ++i) {
    roots[2 * i] = wr[i];
    roots[2 * i + 1] = wi[i];
  }
  return 0;
}

int findrootslsf(const double* c, uint32_t m, double* roots) {
  if (m == 0) return 0;
  for (uint32_t i = 0; i < m; ++i) roots[i] = (i + 0.5) / m * 2.0 - 1.0;
  constexpr double kTolerance = 1e-12;
  constexpr uint64_t kMaxUpdates = 1000000;
  uint64_t updates = 0;
  double sweep;
  do {
    sweep = 0.0;
    for (uint32_t j = 0; j < m; ++j) {
      double denom = c[0];
      for (uint32_t k = 0; k < m; ++k)
        if (k != j) denom *= roots[j] - roots[k];
      const double delta = evalpoly(c, m, roots[j]) / denom;
      roots[j] -= delta;
      sweep += delta * delta;
      ++updates;
    }
    // Coincident estimates divide by zero; the NaN they spread would otherwise end the
    // loop as if it had converged.
    if (!std::isfinite(sweep)) return -1;
  } while (sweep > kTolerance && updates < kMaxUpdates);
  return sweep > kTolerance ? -1 : 0;
}

// --- Chebyshev polynomials -----------------------------------------------------------------

polytseb mempolytsebcreate(uint32_t order) {
  polytseb tables;
  if (order < 2 || order > 26) return tables;
  const size_t K = order;
  // Integer rows, lowest power first while building: T_j = 2x T_(j-1) - T_(j-2) and
  // U_k = x U_(k-1) + T_k. 64-bit integers hold every coefficient up to order 26 exactly.
  std::vector<std::vector<int64_t>> t(K + 1), u(K);
  t[0] = {1};
  t[1] = {0, 1};
  for (size_t j = 2; j <= K; ++j) {
    t[j].assign(j + 1, 0);
    t[j][0] = -t[j - 2][0];
    for (size_t k = 1; k + 1 < j; ++k) t[j][k] = 2 * t[j - 1][k - 1] - t[j - 2][k];
    t[j][j - 1] = 2 * t[j - 1][j - 2];
    t[j][j] = 2 * t[j - 1][j - 1];
  }
  u[0] = {1};
  u[1] = {0, 2};
  for (size_t k = 2; k < K; ++k) {
    u[k].assign(k + 1, 0);
    u[k][0] = t[k][0];
    for (size_t l = 1; l <= k; ++l) u[k][l] = t[k][l] + u[k - 1][l - 1];
  }
  tables.order = order;
  tables.T.resize((K + 1) * (K + 2) / 2);
  tables.U.resize(K * (K + 1) / 2);
  for (size_t k = 0; k <= K; ++k)
    for (size_t i = 0; i <= k; ++i)
      tables.T[k * (k + 1) / 2 + i] = static_cast<double>(t[k][k - i]);
  for (size_t k = 0; k < K; ++k)
    for (size_t i = 0; i <= k; ++i)
      tables.U[k * (k + 1) / 2 + i] = static_cast<double>(u[k][k - i]);
  return tables;
}

const double* polytsebT(uint32_t k, const polytseb& tables) {
  if (tables.T.empty() || k > tables.order) return nullptr;
  return tables.T.data() + static_cast<size_t>(k) * (k + 1) / 2;
}

const double* polytsebU(uint32_t k, const polytseb& tables) {
  if (tables.U.empty() || k >= tables.order) return nullptr;
  return tables.U.data() + static_cast<size_t>(k) * (k + 1) / 2;
}

int mempolytsebdestroy(polytseb& tables) {
  tables = polytseb{};
  return 0;
}

}  // namespace zub
