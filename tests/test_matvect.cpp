/*
 * Checks the row-major dense matrix routines of matvect.h, from fills, copies and sorting up to
 * linear solvers. The simple routines are compared with small results worked out by hand, mostly
 * by exact equality. The products and solvers run on random matrices of several sizes and are
 * judged by a plain triple-loop product, by residuals, or by a separate elimination. The helpers
 * draw from a generator that the test seeds, so the order of the draws fixes the data and a
 * failing size can be repeated. Solver tests also feed singular input and expect a refusal code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "matvect.h"

using namespace zub;

namespace {

using Mat = std::vector<double>;

// Reference product written independently of the library: plain triple loop.
Mat refprod(const Mat& x, const Mat& y, uint32_t rows, uint32_t inner, uint32_t cols) {
  // Starts at zero because the loops accumulate into z. x is rows x inner and y is inner x cols,
  // so entry (i, j) sums x(i, k) y(k, j) over k.
  Mat z(rows * cols, 0.0);
  for (uint32_t i = 0; i < rows; ++i)
    for (uint32_t j = 0; j < cols; ++j)
      for (uint32_t k = 0; k < inner; ++k) z[i * cols + j] += x[i * inner + k] * y[k * cols + j];
  return z;
}

// Advances the caller's generator by the whole matrix, so adding or moving a call changes every
// random matrix drawn after it from the same generator.
Mat randommat(size_t count, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Mat m(count);
  for (auto& v : m) v = u(rng);
  return m;
}

// Symmetric positive definite: B'B + n I.
Mat randomspd(uint32_t n, std::mt19937& rng) {
  // B'B has no negative eigenvalue, and adding n to the diagonal lifts each one to at least n.
  // That keeps the matrix well conditioned, which the tight tolerances of the inverse tests rely
  // on.
  const Mat b = randommat(n * n, rng);
  Mat a(n * n, 0.0);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      for (uint32_t k = 0; k < n; ++k) a[i * n + j] += b[k * n + i] * b[k * n + j];
      if (i == j) a[i * n + j] += n;
    }
  return a;
}

// Symmetric Toeplitz from a decaying autocorrelation-like sequence (positive definite).
Mat randomtoeplitz(uint32_t n, std::mt19937& rng) {
  // One draw sets the whole matrix: entry (i, j) is rho^|i-j| cos(0.3 (i-j)), so the diagonal is 1
  // before the 0.5 is added and 1.5 after. The added 0.5 keeps the smallest eigenvalue away from
  // zero.
  std::uniform_real_distribution<double> u(0.3, 0.9);
  const double rho = u(rng);
  Mat t(n * n);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j)
      t[i * n + j] = std::pow(rho, std::abs(int(i) - int(j))) * std::cos(0.3 * (int(i) - int(j)));
  for (uint32_t i = 0; i < n; ++i) t[i * n + i] += 0.5;
  return t;
}

// Gives the largest absolute difference between a * inv and the identity, so one bad entry is not
// averaged away in a large matrix.
double identityerror(const Mat& a, const Mat& inv, uint32_t n) {
  const Mat p = refprod(a, inv, n, n, n);
  double e = 0;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j)
      e = std::max(e, std::fabs(p[i * n + j] - (i == j ? 1.0 : 0.0)));
  return e;
}

TEST(Fill, InitialiseIdentityCopyTranspose) {
  // The 5s, like the 9s in dst below, are stale values: an entry that a fill or copy failed to
  // write would show up in the comparison.
  Mat a(9, 5.0);
  initializedmat(a.data(), 3, 2.0);
  EXPECT_EQ(a, (Mat{2, 0, 0, 0, 2, 0, 0, 0, 2}));
  identmat(a.data(), 3);
  EXPECT_EQ(a, (Mat{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  const Mat src{1, 2, 3, 4, 5, 6};  // 3 x 2 when transposed into 2 x 3
  Mat dst(6, 9.0);
  copymatwtr(dst.data(), src.data(), 2, 3, 0.0, 1);
  EXPECT_EQ(dst, Mat(6, 0.0));
  copymatwtr(dst.data(), src.data(), 2, 3, -1.0, 0);
  EXPECT_EQ(dst, (Mat{-1, -2, -3, -4, -5, -6}));
  copymatwtr(dst.data(), src.data(), 2, 3, 2.0, 1);  // dst(i,j) = 2 src(j,i), src 3 x 2
  EXPECT_EQ(dst, (Mat{2, 6, 10, 4, 8, 12}));
  Mat sq{1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The lower triangle is the source: 4, 7 and 8 replace 2, 3 and 6 above the diagonal.
  repltriangmat(sq.data(), 3);
  EXPECT_EQ(sq, (Mat{1, 4, 7, 4, 5, 8, 7, 8, 9}));
}

TEST(Fill, SubmatrixRowColumnAndBlockCopies) {
  // 3 x 4 source, element (i, j) = 10 i + j.
  Mat s(12);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) s[i * 4 + j] = 10 * i + j;
  Mat d(4);
  // The arguments after the pointers are the block size 2 x 2, the source width 4 and the block's
  // first row and column (1, 2), which selects 12, 13 and 22, 23.
  copysubmatintomat(d.data(), s.data(), 2, 2, 4, 1, 2);
  EXPECT_EQ(d, (Mat{12, 13, 22, 23}));
  Mat big(12, 0.0);
  copymatintosubmat(big.data(), d.data(), 4, 2, 2, 0, 1);
  EXPECT_EQ(big, (Mat{0, 12, 13, 0, 0, 22, 23, 0, 0, 0, 0, 0}));
  Mat big2(12, 0.0);
  // Here the block size comes last: one row of two elements goes from (0, 0) of the source to (2,
  // 2) of the destination. Those elements are 0 and 1, so only the last entry becomes nonzero.
  copysubmatintosubmat(big2.data(), s.data(), 4, 4, 2, 2, 0, 0, 1, 2);
  EXPECT_EQ(big2, (Mat{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // The lists are deliberately not ascending: the output must follow the order of the list, not
  // that of the source, so row 2 comes before row 0.
  const uint32_t rows[] = {2, 0}, cols[] = {3, 1};
  Mat r(8);
  copyrowsintomat(r.data(), s.data(), 4, 2, rows);
  EXPECT_EQ(r, (Mat{20, 21, 22, 23, 0, 1, 2, 3}));
  Mat c(6);
  copycolsintomat(c.data(), s.data(), 3, 2, cols, 4);
  EXPECT_EQ(c, (Mat{3, 1, 13, 11, 23, 21}));
  Mat rc(4);
  copyrowscolsintomat(rc.data(), s.data(), 2, rows, 2, cols, 4);
  EXPECT_EQ(rc, (Mat{23, 21, 3, 1}));
  // 2 x 4 into 2 x 2 blocks: block (0,0) then block (0,1).
  Mat blocks(8);
  redistblocks(s.data(), 2, 4, blocks.data(), 2, 2);
  EXPECT_EQ(blocks, (Mat{0, 1, 10, 11, 2, 3, 12, 13}));
  Mat x{1, 2}, y{3, 4};
  exchangemats(x.data(), y.data(), 2);
  EXPECT_EQ(x, (Mat{3, 4}));
  EXPECT_EQ(y, (Mat{1, 2}));
}

TEST(OrderStatistics, SortMedianExtremes) {
  Mat v{5, 1, 4, 2};
  // With an even count the upper of the two middle values is returned, not their mean: 1, 2, 4, 5
  // gives 4. The call also reorders its input, as the next checks show.
  EXPECT_EQ(medianelem(v.data(), 4), 4.0);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[1], 2.0);
  EXPECT_EQ(v[2], 4.0);
  Mat w{3, 9, 1, 7, 5};
  // A third argument above the element count is accepted: 99 on five elements sorts all five. The
  // last argument sets the direction, 0 for ascending and -1 for descending.
  sortelems(w.data(), 5, 99, 0);
  EXPECT_EQ(w, (Mat{1, 3, 5, 7, 9}));
  sortelems(w.data(), 5, 5, -1);
  EXPECT_EQ(w, (Mat{9, 7, 5, 3, 1}));
  EXPECT_EQ(issorted(w.data(), 5, -2), 1);
  EXPECT_EQ(issorted(w.data(), 5, 2), 0);
  // The tie separates the modes: 1, 1, 2 passes as ascending under mode 0 but fails under mode 2,
  // which wants each value strictly above the one before.
  const Mat flat{1, 1, 2};
  EXPECT_EQ(issorted(flat.data(), 3, 0), 1);
  EXPECT_EQ(issorted(flat.data(), 3, 2), 0);
  EXPECT_EQ(issorted(flat.data(), 3, -1), 0);
  // With ties the first position wins: 7 stands at 1 and 2, -1 at 3 and 4, and the results are 1
  // and 3.
  const Mat e{2, 7, 7, -1, -1};
  EXPECT_EQ(indmaxelem(e.data(), 5), 1u);
  EXPECT_EQ(indminelem(e.data(), 5), 3u);
  EXPECT_EQ(maxelem(e.data(), 5), 7.0);
  EXPECT_EQ(minelem(e.data(), 5), -1.0);
}

TEST(Elementwise, FastPathsAndFailures) {
  Mat a{1, 2, 3};
  // NaN times zero is still NaN, so a stays intact only if a factor of 0 skips the arithmetic
  // altogether.
  const Mat nan{NAN, NAN, NAN};
  addmat(a.data(), nan.data(), 3, 0.0);
  EXPECT_EQ(a, (Mat{1, 2, 3}));
  const Mat b{4, 5, 6};
  addmat(a.data(), b.data(), 3, -1.0);
  EXPECT_EQ(a, (Mat{-3, -3, -3}));
  subtmat(a.data(), b.data(), 3, 0.5);
  EXPECT_EQ(a, (Mat{-5, -5.5, -6}));
  Mat m{1, 2, 3};
  // A factor of 0 leaves the matrix as it was instead of clearing it. scalemat further down
  // differs: there 0 does set all the elements to zero.
  elemmultmat(m.data(), b.data(), 3, 0.0);
  EXPECT_EQ(m, (Mat{1, 2, 3}));
  elemmultmat(m.data(), b.data(), 3, 2.0);
  EXPECT_EQ(m, (Mat{8, 20, 36}));
  Mat d{2, 4, 6};
  const Mat z{1, 0, 1};
  EXPECT_EQ(elemdivmat(d.data(), z.data(), 3, 1.0), -1);
  EXPECT_EQ(d, (Mat{2, 4, 6}));  // element 0 divided by 1: unchanged value
  Mat inv(3, 0.0);
  // The -1 does not mean that the output is untouched: the reciprocal of element 0 has been stored
  // by then, even though element 1 is zero.
  EXPECT_EQ(eleminvmat(z.data(), inv.data(), 3), -1);
  EXPECT_EQ(inv[0], 1.0);
  EXPECT_EQ(eleminvmat(b.data(), inv.data(), 3), 0);
  EXPECT_EQ(inv[1], 0.2);
  Mat c(3);
  summat(a.data(), b.data(), c.data(), 3);
  EXPECT_EQ(c, (Mat{-1, -0.5, 0}));
  difmat(b.data(), b.data(), c.data(), 3);
  EXPECT_EQ(c, Mat(3, 0.0));
  elemprodmat(b.data(), b.data(), c.data(), 3);
  EXPECT_EQ(c, (Mat{16, 25, 36}));
  // The output is also the first operand, so the quotient must work in place: 16/4, 25/5 and 36/6
  // give b back.
  elemcocmat(c.data(), b.data(), c.data(), 3);
  EXPECT_EQ(c, b);
  addelemprodmat(b.data(), b.data(), c.data(), 3, -1.0);
  EXPECT_EQ(c, (Mat{-12, -20, -30}));
  shiftmat(c.data(), 3, 2.0);
  scalemat(c.data(), 3, 0.5);
  EXPECT_EQ(c, (Mat{-5, -9, -14}));
  scalemat(c.data(), 3, 0.0);
  EXPECT_EQ(c, Mat(3, 0.0));
  Mat sq{1, 2, 3, 4};
  // Only the lower triangle and the diagonal are scaled: 1, 3 and 4 become 3, 9 and 12, while the
  // 2 above the diagonal stays.
  scaleltriangmat(sq.data(), 2, 3.0);
  EXPECT_EQ(sq, (Mat{3, 2, 9, 12}));
  addconstpertmat(sq.data(), 2, 1.0);
  EXPECT_EQ(sq, (Mat{4, 2, 9, 13}));
  EXPECT_EQ(mindiagmat(sq.data(), 2), 4.0);
}

TEST(Reductions, AgainstHandValues) {
  const Mat a{1, 2, 3}, b{1, 0, 5}, w{2, 0, 1};
  EXPECT_EQ(module2(a.data(), 3, nullptr), 14.0);
  // The weight multiplies the element before squaring: (1*2)^2 + (2*0)^2 + (3*1)^2 = 13. Weights
  // applied to the squares would give 11. A null weight pointer means no weighting.
  EXPECT_EQ(module2(a.data(), 3, w.data()), 4.0 + 9.0);
  EXPECT_EQ(eucldist2(a.data(), b.data(), 3), 4.0 + 4.0);
  EXPECT_EQ(weucldist2(a.data(), b.data(), 3, w.data()), 4.0);
  EXPECT_EQ(weucldist2(a.data(), b.data(), 3, nullptr), 8.0);
  EXPECT_EQ(sumelems(a.data(), 3), 6.0);
  EXPECT_NEAR(sumlogelems(a.data(), 3), std::log(6.0), 1e-15);
  EXPECT_EQ(prodelems(a.data(), 3), 6.0);
  EXPECT_EQ(meanelems(a.data(), 3), 2.0);
  EXPECT_EQ(iseqmat(a.data(), b.data(), 3, 0.0), 0);
  EXPECT_EQ(iseqmat(a.data(), a.data(), 3, 0.0), 1);
  const Mat near{1.05, 2, 2.95};
  EXPECT_EQ(iseqmat(a.data(), near.data(), 3, 0.1), 1);
  EXPECT_EQ(iseqmat(a.data(), near.data(), 3, 0.01), 0);
  const Mat m{2, 1, 0, 3};  // x'Mx with x = (1, 2): 2 + 2 + 0 + 12
  const Mat x{1, 2};
  EXPECT_EQ(quadtransf(x.data(), m.data(), 2), 16.0);
}

TEST(Products, GeneralSymmetricAndCentroSymmetric) {
  std::mt19937 rng(42);
  const Mat x = randommat(4 * 3, rng), y = randommat(3 * 5, rng);
  Mat z(20);
  prodmat(x.data(), y.data(), z.data(), 4, 3, 5);
  const Mat want = refprod(x, y, 4, 3, 5);
  for (size_t k = 0; k < z.size(); ++k) EXPECT_NEAR(z[k], want[k], 1e-15);
  // Starting from the product itself and adding -2 times it must leave its negative, which checks
  // both the accumulation and the factor.
  Mat acc = want;
  addprodmat(x.data(), y.data(), acc.data(), 4, 3, 5, -2.0);
  for (size_t k = 0; k < acc.size(); ++k) EXPECT_NEAR(acc[k], -want[k], 1e-14);

  // A symmetric product x x' and its lower-triangle accumulation.
  const uint32_t n = 4, inner = 3;
  const Mat a = randommat(n * inner, rng);
  Mat at(inner * n);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t k = 0; k < inner; ++k) at[k * n + i] = a[i * inner + k];
  const Mat aat = refprod(a, at, n, inner, n);
  Mat s(n * n);
  simprodmat(a.data(), at.data(), s.data(), n, inner, 1);
  for (size_t k = 0; k < s.size(); ++k) EXPECT_NEAR(s[k], aat[k], 1e-15);
  // With flag 0 the part above the diagonal is the negated mirror of the part below, while the
  // diagonal keeps its sign. With flag 1 the mirror is plain.
  simprodmat(a.data(), at.data(), s.data(), n, inner, 0);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j)
      EXPECT_NEAR(s[i * n + j], j <= i ? aat[i * n + j] : -aat[j * n + i], 1e-15);
  // Starting from ones shows two things at once: the lower triangle is added to, not overwritten,
  // and the entries above the diagonal are never written.
  Mat lt(n * n, 1.0);
  addltriangprodmatt(a.data(), lt.data(), inner, n, 2.0);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j)
      EXPECT_NEAR(lt[i * n + j], j <= i ? 1.0 + 2.0 * aat[i * n + j] : 1.0, 1e-14);

  // Product of two symmetric Toeplitz matrices is centro-symmetric.
  for (uint32_t m : {3u, 4u}) {
    // Entry (i, j) of such a product equals entry (m-1-i, m-1-j), so half of it fixes the rest.
    // Size 3 has a single middle element that is its own mirror, and size 4 has none.
    const Mat t1 = randomtoeplitz(m, rng), t2 = randomtoeplitz(m, rng);
    const Mat full = refprod(t1, t2, m, m, m);
    Mat c(m * m);
    simpmprodmat(t1.data(), t2.data(), c.data(), m, m, 1);
    for (size_t k = 0; k < c.size(); ++k) EXPECT_NEAR(c[k], full[k], 1e-14) << "m=" << m;
  }
  // Negating flag, n = 3: elements 0..4 summed, 0..3 mirrored negated to 8..5, centre negated.
  const Mat p{1, 2, 3, 4, 5, 6, 7, 8, 9}, id{1, 0, 0, 0, 1, 0, 0, 0, 1};
  Mat q(9, 0.0);
  simpmprodmat(p.data(), id.data(), q.data(), 3, 3, 0);
  EXPECT_EQ(q, (Mat{1, 2, 3, 4, -5, -4, -3, -2, -1}));
}

TEST(Products, CovarianceAndLinearTransforms) {
  const Mat a{3, 1}, b{1, 2};  // d = (2, -1)
  Mat c(4, 0.0);
  // Adds 0.5 d d' to the lower triangle only: 0.5*4 = 2, 0.5*(-2) = -1 and 0.5*1 = 0.5. The upper
  // entry keeps its 0.
  addltriangcovmat(c.data(), a.data(), b.data(), 2, 0.5);
  EXPECT_EQ(c, (Mat{2, 0, -1, 0.5}));
  Mat diag{1, 1};
  adddiagcovmat(diag.data(), a.data(), b.data(), 2, 1.0);
  EXPECT_EQ(diag, (Mat{5, 2}));
  const Mat m{1, 2, 3, 4, 5, 6}, x{1, 1, 1}, off{1, -1};
  Mat y{10, 10};
  // The offset is added before the factor applies: the first row gives 1+2+3+1 = 7 and the second
  // 4+5+6-1 = 14, each doubled and added to the 10 already in y.
  addlintransf(x.data(), m.data(), off.data(), y.data(), 3, 2, 2.0);
  EXPECT_EQ(y, (Mat{10 + 2 * 7, 10 + 2 * 14}));
}

TEST(Interpolation, LinearOrderedAndDeltas) {
  const Mat x{0, 1, 3}, y{0, 10, 30};
  // The queries ascend, as the knots do, and reach past both ends. Outside the knots the end value
  // is held: -1 gives 0 and 4 gives 30. At 2, halfway between knots 1 and 3, the result is 20.
  const Mat q{-1, 0, 0.5, 1, 2, 3, 4};
  Mat out(q.size());
  lininterpord(3, x.data(), y.data(), q.size(), q.data(), out.data());
  EXPECT_EQ(out, (Mat{0, 0, 5, 10, 20, 30, 30}));
  const Mat prev{1, 2}, cur{2, 2}, next{5, 0};
  Mat d(2);
  // Half the difference of the neighbours: (5-1)/2 = 2 and (0-2)/2 = -1.
  getdeltawin3(d.data(), prev.data(), next.data(), 2);
  EXPECT_EQ(d, (Mat{2, -1}));
  // The second difference prev - 2 cur + next, without a divisor: 1-4+5 = 2 and 2-4+0 = -2.
  getdelta2win3(d.data(), prev.data(), cur.data(), next.data(), 2);
  EXPECT_EQ(d, (Mat{2, -2}));
}

TEST(Printing, VectorAndMatrixFormats) {
  const Mat v{1.5, -2};
  testing::internal::CaptureStdout();
  printfvect(v.data(), 2, "%g");
  // An empty vector prints as [] with its newline and reads no element. The matrix with no rows
  // below does the same.
  printfvect(v.data(), 0, "%g");
  printfmat(v.data(), 1, 2, "%.1f");
  const Mat m{1, 2, 3, 4};
  printfmat(m.data(), 2, 2, "%g");
  printfmat(m.data(), 0, 2, "%g");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[1.5 -2]\n[]\n[1.5 -2.0]\n[1 2; 3 4]\n[]\n");
}

// --- Inverses and solvers ------------------------------------------------------------------

TEST(Inverses, RandomWellConditionedMatricesGiveIdentity) {
  for (uint32_t n : {1u, 2u, 3u, 7u, 20u, 81u}) {
    const unsigned seed = 100 + n;
    SCOPED_TRACE(testing::Message() << "n=" << n << " seed=" << seed);
    std::mt19937 rng(seed);
    const Mat spd = randomspd(n, rng);
    Mat inv(n * n), work = spd;
    // The last argument, 1, asks for the input to be preserved, which the exact comparison below
    // checks. With 0 the routine leaves the inverse factor in the upper triangle, as the hand
    // cases show.
    const double det = choleskyinvdet(n, work.data(), inv.data(), 1);
    EXPECT_EQ(work, spd);  // kept
    EXPECT_LT(identityerror(spd, inv, n), 1e-12);
    // Determinant against an independent elimination without pivoting (SPD needs none).
    Mat u = spd;
    double refdet = 1;
    for (uint32_t i = 0; i < n; ++i) {
      refdet *= u[i * n + i];
      for (uint32_t j = i + 1; j < n; ++j) {
        const double f = u[j * n + i] / u[i * n + i];
        for (uint32_t k = i; k < n; ++k) u[j * n + k] -= f * u[i * n + k];
      }
    }
    // Compared as a ratio because the determinant is at least n^n, about 10^154 for n = 81, where
    // an absolute tolerance would mean nothing.
    EXPECT_NEAR(det / refdet, 1.0, 1e-10);

    // choleskysolve: the residual of a x = b, and the same x as inverse times b.
    {
      const Mat b = randommat(n, rng);
      Mat u(n * n), x(n);
      ASSERT_EQ(choleskysolve(n, spd.data(), u.data(), b.data(), x.data()), 0);
      const Mat ax = refprod(spd, x, n, n, 1);
      const Mat invb = refprod(inv, b, n, n, 1);
      for (uint32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(ax[i], b[i], 1e-12);
        EXPECT_NEAR(x[i], invb[i], 1e-12);
      }
    }

    work = spd;
    EXPECT_EQ(simgaussinv(n, work.data(), inv.data()), 0);
    EXPECT_LT(identityerror(spd, inv, n), 1e-12);

    const Mat general = [&] {
      Mat g = randommat(n * n, rng);
      // Adding n makes each diagonal entry at least n-1, while the other n-1 entries of its row
      // sum to at most n-1 in magnitude. The matrix is not symmetric, so it goes only to the
      // general routines.
      for (uint32_t i = 0; i < n; ++i) g[i * n + i] += n;
      return g;
    }();
    work = general;
    EXPECT_EQ(gaussinv(n, work.data(), inv.data()), 0);
    EXPECT_LT(identityerror(general, inv, n), 1e-12);
    if (n > 1) {  // elimination leaves the identity; the 1 x 1 case only divides
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) EXPECT_EQ(work[i * n + j], i == j ? 1.0 : 0.0);
    }

    const Mat t = randomtoeplitz(n, rng);
    EXPECT_EQ(toeplitzsiminv(n, t.data(), inv.data()), 0);
    EXPECT_LT(identityerror(t, inv, n), 1e-11);

    // gausssolveleqs: residual of a x = b.
    const Mat b = randommat(n, rng);
    // The solver gets copies because it may work in the buffers it is given; the residual has to
    // be measured against the untouched general and b.
    Mat aw = general, bw = b, x(n);
    EXPECT_EQ(gausssolveleqs(n, aw.data(), bw.data(), x.data()), 0);
    const Mat ax = refprod(general, x, n, n, 1);
    for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(ax[i], b[i], 1e-12);
  }
}

TEST(Inverses, CholeskyHandCases) {
  Mat a{4, 0, 0, 9}, inv(4);
  // The factor of diag(4, 9) is diag(2, 3), its inverse diag(1/2, 1/3), and squaring that gives
  // the inverse 1/4 and 1/9. The determinant is 36.
  EXPECT_EQ(choleskyinvdet(2, a.data(), inv.data(), 0), 36.0);
  EXPECT_EQ(inv, (Mat{0.25, 0, 0, 1.0 / 9}));
  EXPECT_EQ(a[0], 0.5);  // upper triangle now holds U^-1
  EXPECT_EQ(a[1], 0.0);
  EXPECT_EQ(a[3], 1.0 / 3);
  Mat neg{-2}, ninv(1);
  // A 1 x 1 matrix is simply inverted, so a negative value succeeds and its determinant is
  // negative. From size 2 on, a negative pivot is refused, and the returned 0.0 is the failure
  // signal.
  EXPECT_EQ(choleskyinvdet(1, neg.data(), ninv.data(), 0), -2.0);
  EXPECT_EQ(ninv[0], -0.5);
  Mat negbig{-1, 0, 0, 1}, out(4);
  EXPECT_EQ(choleskyinvdet(2, negbig.data(), out.data(), 0), 0.0);
  Mat ones{1, 1, 1, 1};
  EXPECT_EQ(choleskyinvdet(2, ones.data(), out.data(), 0), 0.0);
  Mat zero1{0};
  EXPECT_EQ(choleskyinvdet(1, zero1.data(), out.data(), 0), 0.0);
  // Size 0 must be refused before any pointer is read, since all of them are null here.
  EXPECT_EQ(choleskyinvdet(0, nullptr, nullptr, 0), 0.0);
  // The solver refuses exactly what the inverse refuses.
  Mat u(4), x(2), b{1, 1};
  EXPECT_EQ(choleskysolve(2, negbig.data(), u.data(), b.data(), x.data()), -1);
  EXPECT_EQ(choleskysolve(2, ones.data(), u.data(), b.data(), x.data()), -1);
  EXPECT_EQ(choleskysolve(1, zero1.data(), u.data(), b.data(), x.data()), -1);
  EXPECT_EQ(choleskysolve(0, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(choleskysolve(1, neg.data(), u.data(), b.data(), x.data()), 0);
  EXPECT_EQ(x[0], -0.5);
  Mat diag{4, 0, 0, 9}, b2{2, 3};
  // The right-hand side and the solution share one buffer, so the solver must not need an entry of
  // b after overwriting it: 2/4 = 0.5 and 3/9 = 1/3.
  EXPECT_EQ(choleskysolve(2, diag.data(), u.data(), b2.data(), b2.data()), 0);  // in place
  EXPECT_EQ(b2, (Mat{0.5, 1.0 / 3}));
}

TEST(Inverses, ToeplitzAndGaussHandCases) {
  const Mat t{2, 1, 1, 2};
  Mat inv(4);
  EXPECT_EQ(toeplitzsiminv(2, t.data(), inv.data()), 0);
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(inv[k], (Mat{2.0 / 3, -1.0 / 3, -1.0 / 3, 2.0 / 3})[k], 1e-15);
  const Mat ones{1, 1, 1, 1};
  // The second step leaves 1 - 1^2 = 0 as the remaining pivot, so no inverse exists.
  EXPECT_EQ(toeplitzsiminv(2, ones.data(), inv.data()), -1);
  // Coefficient -1 is just as singular; it must not come back as a success full of inf.
  const Mat alternating{1, -1, -1, 1};
  EXPECT_EQ(toeplitzsiminv(2, alternating.data(), inv.data()), -1);
  const Mat zero{0};
  EXPECT_EQ(toeplitzsiminv(1, zero.data(), inv.data()), -1);
  EXPECT_EQ(toeplitzsiminv(0, zero.data(), inv.data()), -1);

  // Both routines must meet the same contract. The swap matrix has a zero first pivot, so it
  // succeeds only with a row exchange, and it is its own inverse. In the singular one the second
  // row is twice the first, leaving 4 - 2*2 = 0.
  for (auto fn : {simgaussinv, gaussinv}) {
    Mat swap{0, 1, 1, 0}, out(4);
    EXPECT_EQ(fn(2, swap.data(), out.data()), 0);
    EXPECT_EQ(out, (Mat{0, 1, 1, 0}));
    Mat singular{1, 2, 2, 4};
    EXPECT_EQ(fn(2, singular.data(), out.data()), -1);
    Mat z1{0};
    EXPECT_EQ(fn(1, z1.data(), out.data()), -1);
    EXPECT_EQ(fn(0, z1.data(), out.data()), -1);
  }
  // Zero pivot with a zero column below it.
  Mat a{0, 1, 0, 0, 2, 0, 0, 3, 1}, b{1, 2, 3}, x(3);
  EXPECT_EQ(gausssolveleqs(3, a.data(), b.data(), x.data()), -1);
  // Zero pivot that a row exchange fixes.
  Mat a2{0, 2, 3, 1}, b2{4, 5}, x2(2);
  EXPECT_EQ(gausssolveleqs(2, a2.data(), b2.data(), x2.data()), 0);
  EXPECT_DOUBLE_EQ(x2[0], 1.0);  // 3 x0 + x1 = 5, 2 x1 = 4
  EXPECT_DOUBLE_EQ(x2[1], 2.0);
}

TEST(Inverses, ToeplitzSolveEqualsInverseTimesRightHandSides) {
  for (uint32_t n : {1u, 2u, 5u, 40u, 159u}) {
    std::mt19937 rng(300 + n);
    const Mat t = randomtoeplitz(n, rng);
    const Mat b = randommat(n * 3, rng);
    Mat inv(n * n), x(n * 3), work(8 * n);
    ASSERT_EQ(toeplitzsiminv(n, t.data(), inv.data()), 0);
    ASSERT_EQ(toeplitzsimsolve(n, t.data(), b.data(), x.data(), 3, work.data()),
              0);  // first row of t
    const Mat want = refprod(inv, b, n, n, 3);
    // The tolerance follows the largest entry of the expected solution, so it stays relative
    // whatever the size of the numbers. Small entries are held to that same absolute bound.
    double scale = 0;
    for (double v : want) scale = std::max(scale, std::fabs(v));
    for (size_t k = 0; k < x.size(); ++k)
      EXPECT_NEAR(x[k], want[k], 1e-11 * scale) << "n=" << n << " k=" << k;
  }
  // These are first rows only, two values each. ones and alt give singular matrices. zero gives [0
  // 1; 1 0], which is invertible but still refused: this solver needs a nonzero leading element,
  // unlike the Gaussian routines.
  const Mat ones{1, 1}, alt{1, -1}, zero{0, 1}, b{1, 2};
  Mat x(2), work(12);
  EXPECT_EQ(toeplitzsimsolve(2, ones.data(), b.data(), x.data(), 1, work.data()), -1);
  EXPECT_EQ(toeplitzsimsolve(2, alt.data(), b.data(), x.data(), 1, work.data()), -1);
  EXPECT_EQ(toeplitzsimsolve(2, zero.data(), b.data(), x.data(), 1, work.data()), -1);
}

// Even and odd right-hand sides about the centre, solved by growing centred systems,
// against Gaussian elimination on the assembled matrix: random Toeplitz matrices and
// the Gram matrix of harmonics under a Hamming window, which is far worse conditioned.
TEST(Inverses, ToeplitzEvenOddSolveMatchesDenseElimination) {
  auto hamminggram = [](uint32_t n) {
    // Harmonics of 100 Hz at 16 kHz fitted over three periods (481 samples).
    Mat lag(n), t(n * n);
    // Sums over offsets -240 to 240, three periods of 160 samples plus one. The window enters
    // squared because both harmonics of a product carry it. Sine terms cancel over the symmetric
    // range, leaving the cosine of the difference k. Long double keeps rounding in the lags small,
    // as the system is sensitive to it.
    for (uint32_t k = 0; k < n; ++k) {
      long double g = 0;
      for (int tau = -240; tau <= 240; ++tau) {
        const long double w = 0.54L - 0.46L * std::cos(2 * M_PIl * (tau + 240) / 480.0L);
        g += w * w * std::cos(k * 2 * M_PIl * 100 / 16000 * tau);
      }
      lag[k] = static_cast<double>(g);
    }
    // The indices are unsigned, so the smaller is subtracted from the larger: i - j with i < j
    // would wrap to a huge index.
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j) t[i * n + j] = lag[i > j ? i - j : j - i];
    return t;
  };
  for (uint32_t m : {0u, 1u, 2u, 7u, 30u, 79u}) {
    for (bool harmonic : {false, true}) {
      SCOPED_TRACE(testing::Message() << "m=" << m << " harmonic=" << harmonic);
      // An odd size gives the vectors a centre at index m, with m entries on either side; m = 0
      // leaves the centre alone and m = 79 gives 159 unknowns.
      const uint32_t n = 2 * m + 1;
      std::mt19937 rng(700 + m);
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      const Mat t = harmonic ? hamminggram(n) : randomtoeplitz(n, rng);
      Mat be(m + 1), bo(m + 1), full(2 * n);
      for (uint32_t d = 0; d <= m; ++d) {
        be[d] = u(rng);
        // An odd vector equals its own negative at the centre, so its entry there has to be 0.
        bo[d] = d == 0 ? 0.0 : u(rng);
      }
      Mat xe(m + 1), xo(m + 1), work(2 * n);
      ASSERT_EQ(toeplitzevenoddsolve(m, t.data(), be.data(), bo.data(), xe.data(), xo.data(),
                                     work.data()),
                0);
      for (int part = 0; part < 2; ++part) {
        const Mat& half = part == 0 ? be : bo;
        Mat b(n), a = t, x(n);
        // Unfolds the half vector about index m: for m = 2 the odd half (0, p, q) becomes (-q, -p,
        // 0, p, q) and the even half (r, p, q) becomes (q, p, r, p, q).
        for (uint32_t d = 0; d <= m; ++d) {
          b[m + d] = half[d];
          b[m - d] = part == 0 ? half[d] : -half[d];
        }
        if (part == 1) b[m] = 0.0;
        ASSERT_EQ(gausssolveleqs(n, a.data(), b.data(), x.data()), 0);
        double scale = 0;
        for (double v : x) scale = std::max(scale, std::fabs(v));
        const Mat& got = part == 0 ? xe : xo;
        for (uint32_t d = 0; d <= m; ++d) {
          const double want = x[m + d];
          EXPECT_NEAR(got[d], want, (harmonic ? 1e-10 : 1e-12) * scale)
              << "part=" << part << " d=" << d;
          // Checks the left side too, with the sign flipped for the odd part. This confirms that
          // the dense solution has the symmetry which lets the solver return only m + 1 values.
          EXPECT_NEAR(part == 0 ? got[d] : -got[d], x[m - d], (harmonic ? 1e-10 : 1e-12) * scale);
        }
      }
    }
  }
  // First rows of 3 x 3 systems. In each of them the first and third rows of the full matrix are
  // equal, so there is no unique solution and the call must return -1.
  const Mat ones{1, 1, 1}, alt{1, -1, 1}, zero{0, 1, 0}, b{1, 2};
  Mat xe(2), xo(2), work(6);
  for (const Mat* r : {&ones, &alt, &zero})
    EXPECT_EQ(
        toeplitzevenoddsolve(1, r->data(), b.data(), b.data(), xe.data(), xo.data(), work.data()),
        -1);
}

// Symmetric block Toeplitz systems of 2 x 2 blocks [a, -s; s, b] (the shape of the
// quasi-harmonic normal equations) against dense Gaussian elimination with partial
// pivoting on the assembled matrix.
TEST(Inverses, BlockToeplitzSolveMatchesDenseElimination) {
  for (uint32_t n : {1u, 2u, 3u, 8u, 33u, 100u}) {
    const unsigned seed = 300 + n;
    SCOPED_TRACE(testing::Message() << "n=" << n << " seed=" << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Holds one 2 x 2 block per lag, row by row. Block 0 keeps zeros off its diagonal, because a
    // symmetric block of the form [a, -s; s, b] needs s = 0.
    Mat t(4 * n);
    for (uint32_t d = 1; d < n; ++d) {  // blocks [a, -s; s, b]
      t[4 * d] = u(rng) / (1.0 + d);
      t[4 * d + 2] = u(rng) / (1.0 + d);
      t[4 * d + 1] = -t[4 * d + 2];
      t[4 * d + 3] = u(rng) / (1.0 + d);
    }
    // The other entries shrink as 1/(1+d), and their sum along a row grows like log n. The
    // logarithm here lets the diagonal keep ahead of it at n = 100 as well as at n = 2.
    t[0] = 4.0 * (2.0 + std::log(n + 1.0));  // dominant diagonal: positive definite
    t[3] = 3.0 * (2.0 + std::log(n + 1.0));
    const uint32_t m = 2 * n, nrhs = 2;
    // Blocks on and above the diagonal are those of lag q - p. Below it the transposed block is
    // taken, with r and s exchanged in the index, because s and -s must trade places for the whole
    // matrix to be symmetric.
    Mat a(m * m);
    for (uint32_t p = 0; p < n; ++p)
      for (uint32_t q = 0; q < n; ++q)
        for (uint32_t r = 0; r < 2; ++r)
          for (uint32_t s = 0; s < 2; ++s)
            a[(2 * p + r) * m + 2 * q + s] =
                q >= p ? t[4 * (q - p) + 2 * r + s] : t[4 * (p - q) + 2 * s + r];
    const Mat c = randommat(m * nrhs, rng);
    // The workspace is 8 values per block plus 2 per right-hand side. One block with two sides
    // needs 12, the length of w0 below.
    Mat x(m * nrhs), work(8 * n + 2 * nrhs);
    ASSERT_EQ(blocktoeplitz2solve(n, t.data(), c.data(), x.data(), nrhs, work.data()), 0);
    // Reference: elimination with row pivoting on [a | c].
    Mat g = a, rhs = c;
    for (uint32_t col = 0; col < m; ++col) {
      uint32_t piv = col;
      for (uint32_t r = col + 1; r < m; ++r)
        if (std::fabs(g[r * m + col]) > std::fabs(g[piv * m + col])) piv = r;
      // Whole rows are exchanged, together with their right-hand sides, or the equations would no
      // longer match. When the pivot is already in place the row is swapped with itself.
      for (uint32_t k = 0; k < m; ++k) std::swap(g[col * m + k], g[piv * m + k]);
      for (uint32_t j = 0; j < nrhs; ++j) std::swap(rhs[col * nrhs + j], rhs[piv * nrhs + j]);
      for (uint32_t r = col + 1; r < m; ++r) {
        const double f = g[r * m + col] / g[col * m + col];
        for (uint32_t k = col; k < m; ++k) g[r * m + k] -= f * g[col * m + k];
        for (uint32_t j = 0; j < nrhs; ++j) rhs[r * nrhs + j] -= f * rhs[col * nrhs + j];
      }
    }
    Mat ref(m * nrhs);
    // Back substitution from the last row up. The decrement sits in the condition so that the
    // unsigned r reaches row 0 and stops without wrapping.
    for (uint32_t r = m; r-- > 0;)
      for (uint32_t j = 0; j < nrhs; ++j) {
        double v = rhs[r * nrhs + j];
        for (uint32_t k = r + 1; k < m; ++k) v -= g[r * m + k] * ref[k * nrhs + j];
        ref[r * nrhs + j] = v / g[r * m + r];
      }
    for (uint32_t i = 0; i < m * nrhs; ++i) EXPECT_NEAR(x[i], ref[i], 1e-12) << i;
  }
  // A singular first block is refused.
  Mat t0{1, 1, 1, 1}, c0{1, 1, 1, 1}, x0(4), w0(12);
  EXPECT_EQ(blocktoeplitz2solve(1, t0.data(), c0.data(), x0.data(), 2, w0.data()), -1);
  EXPECT_EQ(blocktoeplitz2solve(0, nullptr, nullptr, nullptr, 2, nullptr), -1);
}

// Right-hand sides that are even and odd under the flip J (x) D (block order reversed,
// second component negated), as the quasi-harmonic normal equations give: the centred
// recursion on half vectors against the full block recursion above.
TEST(Inverses, BlockToeplitzEvenOddSolveMatchesTheFullRecursion) {
  for (uint32_t m : {0u, 1u, 2u, 5u, 40u}) {
    const uint32_t n = 2 * m + 1;
    const unsigned seed = 900 + m;
    SCOPED_TRACE(testing::Message() << "m=" << m << " seed=" << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Mat t(4 * n);
    for (uint32_t d = 1; d < n; ++d) {
      t[4 * d] = u(rng) / (1.0 + d);
      t[4 * d + 2] = u(rng) / (1.0 + d);
      t[4 * d + 1] = -t[4 * d + 2];
      t[4 * d + 3] = u(rng) / (1.0 + d);
    }
    t[0] = 4.0 * (2.0 + std::log(n + 1.0));
    t[3] = 3.0 * (2.0 + std::log(n + 1.0));
    // Half right-hand side, blocks d = 0..m from the centre out, rows (even, odd) per
    // component; the full one mirrors it: block m - d is D c_d S.
    Mat half(4 * (m + 1)), full(4 * n);
    for (double& v : half) v = u(rng);
    // At d = 0 the block is its own mirror, so entries 1 and 2, whose sign flips, can only be
    // zero. Otherwise the loop below would write the centre twice with different values.
    half[2] = 0.0;  // the even part has no second component at the centre
    half[1] = 0.0;  // the odd part no first
    for (uint32_t d = 0; d <= m; ++d) {
      const double* h = half.data() + 4 * d;
      double* hi = full.data() + 4 * (m + d);
      double* lo = full.data() + 4 * (m - d);
      for (int i = 0; i < 4; ++i) hi[i] = h[i];
      // Entries 1 and 2 change sign once, from the component flip or from the odd column. Entry 3
      // changes twice and entry 0 not at all, so both are copied.
      lo[0] = h[0];
      lo[1] = -h[1];
      lo[2] = -h[2];
      lo[3] = h[3];
    }
    Mat ref(4 * n), work(8 * n + 4), x(4 * (m + 1));
    ASSERT_EQ(blocktoeplitz2solve(n, t.data(), full.data(), ref.data(), 2, work.data()), 0);
    ASSERT_EQ(blocktoeplitz2evenoddsolve(m, t.data(), half.data(), x.data(), work.data()), 0);
    // The half solution starts at the centre block, which is block m of the full one, hence the
    // offset of 4m values.
    for (uint32_t i = 0; i < 4 * (m + 1); ++i) EXPECT_NEAR(x[i], ref[4 * m + i], 1e-13) << i;
    // The reference's left half is the mirror of its right half.
    for (uint32_t d = 0; d <= m; ++d) {
      EXPECT_NEAR(ref[4 * (m - d)], ref[4 * (m + d)], 1e-13);
      EXPECT_NEAR(ref[4 * (m - d) + 3], ref[4 * (m + d) + 3], 1e-13);
    }
  }
  Mat t0{0, 0, 0, 1}, c0{1, 0, 0, 1}, x0(4), w0(4);
  // The leading entry of the only block is 0, so the even part at the centre has nothing to divide
  // by.
  EXPECT_EQ(blocktoeplitz2evenoddsolve(0, t0.data(), c0.data(), x0.data(), w0.data()), -1);
}

TEST(LeastSquares, MatchesDirectNormalEquationSolve) {
  std::mt19937 rng(2024);
  const uint32_t rows = 30, cols = 5, nrhs = 2;
  const Mat a = randommat(rows * cols, rng), b = randommat(rows * nrhs, rng);
  for (uint16_t reg : {0, 1}) {
    SCOPED_TRACE(reg);
    // Independent solve: build (A'A + D) and A'b by hand and eliminate per right-hand side.
    Mat x(cols * nrhs);
    // Room for cols x nrhs values and two cols x cols matrices: 5 * (2 + 10) = 60. The second call
    // passes null instead and must give the identical solution, so the caller's buffer is
    // optional.
    std::vector<double> work(cols * (nrhs + 2 * cols));
    ASSERT_EQ(solveleastsquares(a.data(), b.data(), x.data(), rows, cols, nrhs, work.data(), reg),
              0);
    Mat x2(cols * nrhs);
    ASSERT_EQ(solveleastsquares(a.data(), b.data(), x2.data(), rows, cols, nrhs, nullptr, reg), 0);
    EXPECT_EQ(x, x2);
    for (uint32_t r = 0; r < nrhs; ++r) {
      // Rebuilt for every right-hand side, because the elimination may overwrite both the matrix
      // and the vector.
      Mat g(cols * cols, 0.0), rhs(cols, 0.0);
      for (uint32_t i = 0; i < cols; ++i) {
        for (uint32_t k = 0; k < rows; ++k) rhs[i] += a[k * cols + i] * b[k * nrhs + r];
        for (uint32_t j = 0; j < cols; ++j)
          for (uint32_t k = 0; k < rows; ++k) g[i * cols + j] += a[k * cols + i] * a[k * cols + j];
        // The ridge grows with the square of the column index, so column 0 is not penalised and
        // column 4 gets 16 times the weight of column 1.
        if (reg == 1) g[i * cols + i] += 0.015791367 * i * i;
      }
      Mat sol(cols);
      ASSERT_EQ(gausssolveleqs(cols, g.data(), rhs.data(), sol.data()), 0);
      for (uint32_t i = 0; i < cols; ++i) EXPECT_NEAR(x[i * nrhs + r], sol[i], 1e-12);
    }
    // Pseudo-inverse times b gives the same solution.
    Mat p(cols * rows);
    // The result is cols x rows, the transpose of the shape of a, so multiplying it by b gives the
    // cols x nrhs solution directly.
    ASSERT_EQ(pseudoinv(a.data(), p.data(), rows, cols, nullptr, reg), 0);
    const Mat pb = refprod(p, b, cols, rows, nrhs);
    for (size_t k = 0; k < pb.size(); ++k) EXPECT_NEAR(pb[k], x[k], 1e-12);
  }
  // One column: the ridge weight 0*0^2 adds nothing.
  const Mat col{1, 2, 3}, rhs{2, 4, 6};
  Mat one(1);
  EXPECT_EQ(solveleastsquares(col.data(), rhs.data(), one.data(), 3, 1, 1, nullptr, 1), 0);
  EXPECT_DOUBLE_EQ(one[0], 2.0);
  // Rank-deficient design: exactly singular normal matrix is refused.
  const Mat twin{1, 1, 2, 2, 3, 3};
  Mat two(2), p(6);
  // The two columns are equal, so all four entries of A'A are 14 and the second pivot is 14 - 14 =
  // 0. Without the ridge nothing lifts it, and both routines return -1.
  EXPECT_EQ(solveleastsquares(twin.data(), rhs.data(), two.data(), 3, 2, 1, nullptr, 0), -1);
  EXPECT_EQ(pseudoinv(twin.data(), p.data(), 3, 2, nullptr, 0), -1);
}

}  // namespace
