// The simplified quasi-harmonic model solved from the closed form of the window's
// transform, refined towards the systems of its rows (see harmonicfit.h).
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
#include "simdclones.h"
#include "windowing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(ZUB_AVX2_KERNELS)
#include <immintrin.h>
#endif

namespace zub {

using namespace harmonicfit;

namespace {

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
}  // namespace

ZUB_SIMD_CLONES int harmonicfit::sqhaharmonicsolve(hamem* mem, uint32_t L, uint32_t K,
                                                   const double* freqs, double fs) {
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

double hammingsquaredtransform(uint32_t h, double omega) {
  const WindowTransform W(h, 0.8566, 0.7297);
  return W(omega, std::sin((h + 0.5) * omega), std::cos((h + 0.5) * omega), std::sin(0.5 * omega),
           std::cos(0.5 * omega));
}

}  // namespace zub
