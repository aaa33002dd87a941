// The harmonic and quasi-harmonic models solved without their design matrices, from
// sums over the half frame (see harmonicfit.h).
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

namespace zub {

using namespace harmonicfit;

namespace {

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
}  // namespace

ZUB_SIMD_CLONES int harmonicfit::haharmonicsolve(hamem* mem, uint32_t L, uint32_t K, double f0,
                                                 double fs) {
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
ZUB_SIMD_CLONES int harmonicfit::qhaharmonicsolve(hamem* mem, uint32_t L, uint32_t K, double f0,
                                                  double fs, double s) {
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

}  // namespace zub
