// Polynomials: parabolic peak interpolation, evaluation, fitting, roots, Chebyshev tables.
//
// Parabola y = a x^2 + b x + c through three points; coefficients are stored {a, b, c}.
// The equally spaced form takes ordinates at x = -1, 0, +1, so the vertex abscissa is an
// offset from the middle point in units of the spacing. This is how spectral and
// autocorrelation peaks are refined to a fraction of a bin or lag.
//
// A polynomial of order m is m+1 coefficients, highest power first:
//   p(x) = c[0] x^m + c[1] x^(m-1) + ... + c[m].
// Roots:
//   findroots     every complex root as an eigenvalue of the companion matrix: balancing by
//                 powers of two, then the shifted double-step QR iteration for real upper
//                 Hessenberg matrices (exceptional shifts at iterations 10 and 20 on one
//                 eigenvalue, failure at 30). Roots come out unsorted, in the order the
//                 matrix deflates from the bottom up; a conjugate pair is stored with the
//                 negative imaginary part first.
//   findrootslsf  real roots in (-1, 1) by simultaneous (Weierstrass) iteration in real
//                 arithmetic, for polynomials whose roots are all real and inside (-1, 1),
//                 such as line-spectral-frequency polynomials in cos(w).
// Chebyshev tables hold T_0..T_K and U_0..U_(K-1), row k at offset k(k+1)/2, each row
// highest power first so that it can be passed to evalpoly.
//
// The parabola routines validate nothing: collinear points (a = 0) give an infinite or NaN
// vertex, and callers fit only around strict maxima. Root finders need c[0] != 0.
//
// Kept as API though no program, the binding or an example calls them (each has its test):
// parabfit, parabfitxy, evalpolyd, polyfit, findrootslsf. They are the parabolic fits,
// polynomial evaluation and fitting and the line-spectral-frequency roots that the
// trackers' and filters' routines are made of.
#pragma once

#include <cstdint>
#include <vector>

namespace zub {

// --- Parabolic interpolation -------------------------------------------------------------
int parabfit(const double* y, double* coeffs);  // y[3] at x = -1, 0, 1; coeffs[3] out
int parabfitpoints(double y0, double y1, double y2, double* coeffs);
int parabfitxy(const double* x, const double* y, double* coeffs);  // x[3], y[3]
int parabfitpointsxy(double x0, double x1, double x2, double y0, double y1, double y2,
                     double* coeffs);
double parabextx(const double* coeffs);  // vertex abscissa -b/(2a)
double parabexty(const double* coeffs);  // vertex ordinate c - b^2/(4a)

// --- Evaluation and arithmetic -----------------------------------------------------------
double evalpoly(const double* c, uint32_t m, double x);   // p(x) by Horner's rule
double evalpolyd(const double* c, uint32_t m, double x);  // p'(x)
// target += factor*source with constant terms aligned; -1 (target unchanged) when the
// source order exceeds the target order.
int accumpoly(double* target, uint32_t targetorder, const double* source, uint32_t sourceorder,
              double factor);

// Least-squares fit of order `order` to npoints points (x, y) through the normal
// equations; coeffs [order+1] out, highest power first. -1 for missing arrays, no points
// or a singular system.
int polyfit(const double* x, const double* y, uint32_t npoints, double* coeffs, uint32_t order);

// --- Roots -------------------------------------------------------------------------------
// roots out [2m] interleaved complex. 0, or -1 when an eigenvalue needs 30 iterations.
int findroots(const double* c, uint32_t m, double* roots);
// roots out [m]. 0, or -1 when 1000000 updates pass without convergence (sum of squared
// corrections of a sweep <= 1e-12) or the iteration breaks down (coincident estimates).
int findrootslsf(const double* c, uint32_t m, double* roots);

// --- Chebyshev polynomials -----------------------------------------------------------------
// Table record: T rows 0..order, U rows 0..order-1. Built in exact integer arithmetic for
// 2 <= order <= 26; outside that range the record is empty (the coefficients of T_27
// exceed 32-bit integers, and the tables are only exact while integers fit a double).
struct polytseb {
  uint32_t order = 0;
  std::vector<double> T;
  std::vector<double> U;
};
polytseb mempolytsebcreate(uint32_t order);
// Row k of T (k+1 doubles), or null when k is beyond the table.
const double* polytsebT(uint32_t k, const polytseb& tables);
// Row k of U (k+1 doubles), or null when k is beyond the table.
const double* polytsebU(uint32_t k, const polytseb& tables);
int mempolytsebdestroy(polytseb& tables);  // releases both tables; returns 0

}  // namespace zub
