/*
 * Checks parabola fitting, polynomial evaluation and fitting, root finding and Chebyshev tables
 * against values worked out by hand or from closed forms. Coefficient arrays run from the highest
 * power down, so a polynomial of degree n takes n + 1 doubles, and calls are given the degree
 * rather than the array length. For the root tests, one helper expands chosen roots into
 * coefficients and another pairs the computed roots with the chosen ones in whatever order they
 * arrive. Random noise comes from a fixed seed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "polynom.h"

using namespace zub;

namespace {

using cplx = std::complex<double>;

TEST(Parabola, EquallySpacedAndGeneralFits) {
  double c[3];
  // The three ordinates belong to x = -1, 0, 1: c[0] = (1 + 1)/2 - 2 = -1, c[1] = (1 - 1)/2 = 0
  // and c[2] is the middle value, 2.
  parabfitpoints(1, 2, 1, c);
  EXPECT_EQ(c[0], -1.0);
  EXPECT_EQ(c[1], 0.0);
  EXPECT_EQ(c[2], 2.0);
  EXPECT_EQ(parabextx(c), 0.0);
  EXPECT_EQ(parabexty(c), 2.0);
  const double y[3] = {0, 2, 1};
  parabfit(y, c);
  EXPECT_EQ(c[0], -1.5);
  EXPECT_EQ(c[1], 0.5);
  EXPECT_EQ(c[2], 2.0);
  // The vertex is at -c[1]/(2 c[0]) = 0.5/3 = 1/6, and its height is c[2] - c[1]^2/(4 c[0]) = 2 +
  // 0.25/6.
  EXPECT_DOUBLE_EQ(parabextx(c), 1.0 / 6);
  EXPECT_DOUBLE_EQ(parabexty(c), 2.0 + 1.0 / 24);
  const double x[3] = {-1, 0, 1};
  double g[3];
  parabfitxy(x, y, g);
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(g[k], c[k]);
  // The arguments are three abscissas followed by their ordinates; these points lie on y = x^2.
  parabfitpointsxy(1, 2, 3, 1, 4, 9, g);
  EXPECT_DOUBLE_EQ(g[0], 1.0);
  EXPECT_NEAR(g[1], 0.0, 1e-15);
  EXPECT_NEAR(g[2], 0.0, 1e-15);
  // Any parabola is recovered from three unequally spaced points: y = -2x^2 + 3x + 1.
  auto f = [](double v) { return -2 * v * v + 3 * v + 1; };
  parabfitpointsxy(0.5, 2, 7, f(0.5), f(2), f(7), g);
  EXPECT_NEAR(g[0], -2.0, 1e-13);
  EXPECT_NEAR(g[1], 3.0, 1e-13);
  EXPECT_NEAR(g[2], 1.0, 1e-13);
  EXPECT_NEAR(parabextx(g), 0.75, 1e-14);
  EXPECT_NEAR(parabexty(g), f(0.75), 1e-13);
}

TEST(Polynomials, EvaluationDerivativeAccumulation) {
  const double p[3] = {1, -3, 2};  // x^2 - 3x + 2
  for (double x : {-2.0, 0.0, 1.0, 1.5, 2.0, 10.0}) {
    EXPECT_DOUBLE_EQ(evalpoly(p, 2, x), x * x - 3 * x + 2);
    EXPECT_DOUBLE_EQ(evalpolyd(p, 2, x), 2 * x - 3);
  }
  EXPECT_EQ(evalpoly(p, 2, 1.0), 0.0);
  EXPECT_EQ(evalpoly(p, 2, 2.0), 0.0);
  double target[4] = {1, 1, 1, 1};
  const double src[2] = {2, 3};  // 2x + 3 added to the two lowest powers
  // Aligned at the constant term and scaled by 2, the source adds 4 and 6 to the last two entries:
  // 1 + 4 = 5 and 1 + 6 = 7.
  EXPECT_EQ(accumpoly(target, 3, src, 1, 2.0), 0);
  EXPECT_EQ(std::vector<double>(target, target + 4), (std::vector<double>{1, 1, 5, 7}));
  EXPECT_EQ(accumpoly(target, 3, src, 1, 1.0), 0);
  EXPECT_EQ(std::vector<double>(target, target + 4), (std::vector<double>{1, 1, 7, 10}));
  double small[2] = {5, 5};
  // A source of higher degree than the target is refused, and the target must stay untouched.
  EXPECT_EQ(accumpoly(small, 1, target, 3, 1.0), -1);
  EXPECT_EQ(small[0], 5.0);
  EXPECT_EQ(small[1], 5.0);
}

TEST(Polynomials, LeastSquaresFit) {
  const double x[3] = {-1, 0.5, 2}, y[3] = {1, 0.25, 4};
  double c[3];
  // Three points determine a parabola, so the fit has no residual and must return y = x^2.
  ASSERT_EQ(polyfit(x, y, 3, c, 2), 0);
  EXPECT_NEAR(c[0], 1.0, 1e-12);
  EXPECT_NEAR(c[1], 0.0, 1e-12);
  EXPECT_NEAR(c[2], 0.0, 1e-12);
  EXPECT_EQ(polyfit(x, y, 0, c, 2), -1);
  EXPECT_EQ(polyfit(nullptr, y, 3, c, 2), -1);
  // Overdetermined noisy line: the fit equals the closed-form regression line.
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 0.1);
  std::vector<double> xs(50), ys(50);
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int i = 0; i < 50; ++i) {
    xs[i] = i * 0.1;
    ys[i] = 3 * xs[i] - 1 + noise(rng);
    sx += xs[i];
    sy += ys[i];
    sxx += xs[i] * xs[i];
    sxy += xs[i] * ys[i];
  }
  // Slope and intercept solve the two normal equations for the same noisy samples, so the tight
  // tolerance holds whatever noise was drawn.
  const double slope = (50 * sxy - sx * sy) / (50 * sxx - sx * sx);
  const double icpt = (sy - slope * sx) / 50;
  double line[2];
  ASSERT_EQ(polyfit(xs.data(), ys.data(), 50, line, 1), 0);
  EXPECT_NEAR(line[0], slope, 1e-10);
  EXPECT_NEAR(line[1], icpt, 1e-10);
}

// Expands prod (x - r_k) into real coefficients, highest power first.
std::vector<double> frompoles(const std::vector<cplx>& roots) {
  // Each pass multiplies by (x - r): c[i] keeps its index as the power rises, and -r c[i] goes one
  // place lower. Roots 1 and 2 give {1}, {1, -1}, {1, -3, 2}.
  std::vector<cplx> c{1.0};
  for (const cplx& r : roots) {
    std::vector<cplx> next(c.size() + 1, 0.0);
    for (size_t i = 0; i < c.size(); ++i) {
      next[i] += c[i];
      next[i + 1] -= r * c[i];
    }
    c = next;
  }
  std::vector<double> re;
  // Dropping the imaginary parts is valid only when complex roots come in conjugate pairs, so
  // callers must list both.
  for (const cplx& v : c) re.push_back(v.real());
  return re;
}

// Every expected root is matched by a distinct computed root within tol.
void expectroots(const double* got, const std::vector<cplx>& want, double tol) {
  // Marking matches as used stops one expected root from accepting two computed ones, which would
  // hide a missing root.
  std::vector<bool> used(want.size(), false);
  for (size_t i = 0; i < want.size(); ++i) {
    const cplx g(got[2 * i], got[2 * i + 1]);
    // The value want.size() means no candidate yet, so the first unused root is taken before any
    // distances are compared.
    size_t best = want.size();
    for (size_t j = 0; j < want.size(); ++j)
      if (!used[j] && (best == want.size() || std::abs(g - want[j]) < std::abs(g - want[best])))
        best = j;
    ASSERT_LT(best, want.size());
    EXPECT_LT(std::abs(g - want[best]), tol) << "root " << g;
    used[best] = true;
  }
}

TEST(Roots, CompanionMatrixEigenvalues) {
  double r[4];
  const double p[3] = {1, -3, 2};
  ASSERT_EQ(findroots(p, 2, r), 0);
  expectroots(r, {1.0, 2.0}, 1e-12);
  EXPECT_EQ(r[1], 0.0);
  EXPECT_EQ(r[3], 0.0);
  const double q[3] = {1, 0, 1};
  ASSERT_EQ(findroots(q, 2, r), 0);
  expectroots(r, {cplx(0, 1), cplx(0, -1)}, 1e-12);
  EXPECT_LT(r[1], 0.0);  // conjugate pair: negative imaginary part first
  EXPECT_GT(r[3], 0.0);
  const double lin[2] = {2, -3};
  ASSERT_EQ(findroots(lin, 1, r), 0);
  EXPECT_DOUBLE_EQ(r[0], 1.5);

  // Keep the root of largest magnitude last when it exceeds 1, because the tolerance below scales
  // with roots.back(): -7 gives 2.1e-6 and 1e3 gives 3e-4.
  const std::vector<std::vector<cplx>> cases = {
      {0.5, -0.25, 3.0, -7.0},
      {cplx(0.3, 0.9), cplx(0.3, -0.9), cplx(-1.2, 0.4), cplx(-1.2, -0.4), 0.1},
      {cplx(0.95 * std::cos(0.2), 0.95 * std::sin(0.2)),
       cplx(0.95 * std::cos(0.2), -0.95 * std::sin(0.2)),
       cplx(0.9 * std::cos(1.3), 0.9 * std::sin(1.3)),
       cplx(0.9 * std::cos(1.3), -0.9 * std::sin(1.3)),
       cplx(0.8 * std::cos(2.5), 0.8 * std::sin(2.5)),
       cplx(0.8 * std::cos(2.5), -0.8 * std::sin(2.5)), -0.7, 0.6},
      {1e-3, 1.0, 1e3},  // badly scaled: balancing keeps them accurate
  };
  for (const auto& roots : cases) {
    SCOPED_TRACE(roots.size());
    std::vector<double> c = frompoles(roots);
    for (double& v : c) v *= 3.0;  // leading coefficient other than 1
    // Roots are stored as real and imaginary pairs, two doubles each.
    std::vector<double> out(2 * roots.size());
    ASSERT_EQ(findroots(c.data(), roots.size(), out.data()), 0);
    // The QR iteration deflates when a subdiagonal element vanishes in single precision,
    // so roots are good to about float epsilon (6e-8) relative, not to double rounding.
    expectroots(out.data(), roots, 3e-7 * std::max(1.0, std::abs(roots.back())));
  }
}

TEST(Roots, RealRootsBySimultaneousIteration) {
  double r[2];
  const double p[3] = {1, 0, -0.25};  // (x - 0.5)(x + 0.5)
  ASSERT_EQ(findrootslsf(p, 2, r), 0);
  // Sorting makes the check independent of the order in which the roots are returned; here each
  // root is a single real double.
  std::sort(r, r + 2);
  EXPECT_NEAR(r[0], -0.5, 1e-9);
  EXPECT_NEAR(r[1], 0.5, 1e-9);
  const std::vector<cplx> want{-0.9, -0.3, 0.05, 0.4, 0.85};
  std::vector<double> c = frompoles(want), out(5);
  ASSERT_EQ(findrootslsf(c.data(), 5, out.data()), 0);
  std::sort(out.begin(), out.end());
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(out[k], want[k].real(), 1e-8);
  // No real roots: the iteration cannot converge and reports failure.
  const double none[3] = {1, 0, 1};
  EXPECT_EQ(findrootslsf(none, 2, r), -1);
}

TEST(Chebyshev, TablesMatchRecurrencesAndClosedForms) {
  polytseb t = mempolytsebcreate(4);
  ASSERT_NE(polytsebT(4, t), nullptr);
  EXPECT_EQ(std::vector<double>(polytsebT(3, t), polytsebT(3, t) + 4),
            (std::vector<double>{4, 0, -3, 0}));
  EXPECT_EQ(std::vector<double>(polytsebU(3, t), polytsebU(3, t) + 4),
            (std::vector<double>{8, 0, -4, 0}));
  EXPECT_EQ(std::vector<double>(polytsebT(4, t), polytsebT(4, t) + 5),
            (std::vector<double>{8, 0, -8, 0, 1}));
  // For order 4 the T table ends at degree 4 and the U table at degree 3, so the next degree of
  // each yields null.
  EXPECT_EQ(polytsebT(5, t), nullptr);
  EXPECT_EQ(polytsebU(4, t), nullptr);
  EXPECT_EQ(mempolytsebdestroy(t), 0);
  // After destruction even degree 0 must yield null, so the record no longer exposes its old
  // table.
  EXPECT_EQ(polytsebT(0, t), nullptr);

  // Order 26: T_k(cos a) = cos(k a), U_k(cos a) = sin((k+1) a)/sin a.
  polytseb big = mempolytsebcreate(26);
  for (uint32_t k = 0; k <= 26; ++k) {
    for (double a : {0.3, 1.1, 2.4}) {
      // High orders have large coefficients of alternating sign that cancel in the sum, hence a
      // tolerance far looser than double rounding.
      EXPECT_NEAR(evalpoly(polytsebT(k, big), k, std::cos(a)), std::cos(k * a), 1e-6) << k;
      if (k < 26) {
        EXPECT_NEAR(evalpoly(polytsebU(k, big), k, std::cos(a)),
                    std::sin((k + 1) * a) / std::sin(a), 1e-5)
            << k;
      }
    }
  }
  EXPECT_EQ(polytsebT(26, big)[0], 33554432.0);  // 2^25, exact
  // Orders outside 2..26 give an empty record rather than overflowing coefficients.
  EXPECT_EQ(polytsebT(0, mempolytsebcreate(27)), nullptr);
  EXPECT_EQ(polytsebT(0, mempolytsebcreate(1)), nullptr);
}

}  // namespace
