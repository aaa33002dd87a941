#include "dft.h"

#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>

#include "simdclones.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(ZUB_AVX2_KERNELS)
#include <immintrin.h>
#endif

namespace zub {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// m with N = 2^m: the smallest b >= 1 with N >> b == 0, minus one.
int log2count(int N) {
  int b = 1;
  while ((static_cast<unsigned>(N) >> b) != 0) ++b;
  return b - 1;
}

// One step of a stage's twiddle recurrence: w <- w (cos theta + j sin theta), both parts
// from the old w.
inline void rotate(double& wre, double& wim, double ct, double st) {
  const double nim = wre * st + wim * ct;
  wre = wre * ct - wim * st;
  wim = nim;
}

#if defined(__SSE2__)
// t = q w for one interleaved complex value q, with wr = (w.re, w.re) and wi = (-w.im,
// w.im): (q.re w.re + q.im (-w.im), q.im w.re + q.re w.im), the products and sums of the
// scalar formula, so the result is identical bit for bit.
inline __m128d cmul(__m128d q, __m128d wr, __m128d wi) {
  const __m128d qs = _mm_shuffle_pd(q, q, 1);
  return _mm_add_pd(_mm_mul_pd(q, wr), _mm_mul_pd(qs, wi));
}

// The butterfly stages of the interleaved layout, two stages per pass over memory. Stage
// c pairs x[p] with x[p + c/2] under w_c^i; stage 2c then pairs x[p] with x[p + c] under
// w_2c^i and x[p + c/2] with x[p + c/2 + c] under w_2c^(i + c/2), so the four values
// g+i, g+i+c/2, g+i+c, g+i+3c/2 go through both stages in registers. Every twiddle factor
// comes from its stage's own recurrence (w_2c^(i + c/2) from a second copy of it started
// c/2 steps in), and every butterfly does the products and sums of the one-stage loop, so
// the results are identical bit for bit; only the order of independent butterflies changes.
//
// The twiddle factors of one pass at index i: w = w_c^i, u = w_2c^i, v = w_2c^(i + c/2),
// each stepped by its own recurrence.
struct StagePair {
  size_t c, h, c2;
  double ct1, st1, ct2, st2;
  double wre, wim, ure, uim, vre, vim;
  StagePair(size_t size, double sign) : c(size), h(size / 2), c2(2 * size) {
    const double t1 = sign * kTwoPi / static_cast<double>(c);
    const double t2 = sign * kTwoPi / static_cast<double>(c2);
    ct1 = std::cos(t1), st1 = std::sin(t1);
    ct2 = std::cos(t2), st2 = std::sin(t2);
    // w_2c^h: h steps of the stage-2c recurrence from 1 (the first step gives (ct2, st2)).
    vre = ct2, vim = st2;
    for (size_t k = 1; k < h; ++k) rotate(vre, vim, ct2, st2);
    wre = 1.0, wim = 0.0, ure = 1.0, uim = 0.0;  // i = 0
  }
  // (From 1 + 0j the first rotation gives (ct, st) exactly.)
  void step() {
    rotate(wre, wim, ct1, st1);
    rotate(ure, uim, ct2, st2);
    rotate(vre, vim, ct2, st2);
  }
};

// The single first stage (c = 2, factor 1) of an odd number of stages.
ZUB_SIMD_CLONES void oddfirststage(size_t n, double* x) {
  for (size_t p = 0; p < n; p += 2) {
    const __m128d a = _mm_loadu_pd(x + 2 * p), b = _mm_loadu_pd(x + 2 * p + 2);
    _mm_storeu_pd(x + 2 * p, _mm_add_pd(a, b));
    _mm_storeu_pd(x + 2 * p + 2, _mm_sub_pd(a, b));
  }
}

// The butterflies of index i of a stage pair, one complex value per SSE2 register; at i =
// 0 the factors w and u are exactly 1 and their products are skipped.
ZUB_SIMD_CLONES void stagepairat(size_t n, size_t i, const StagePair& s, double* x) {
  const size_t h = s.h, c = s.c;
  auto load = [x](size_t k) { return _mm_loadu_pd(x + 2 * k); };
  auto store = [x](size_t k, __m128d v) { _mm_storeu_pd(x + 2 * k, v); };
  const __m128d vr = _mm_set1_pd(s.vre), vi = _mm_set_pd(s.vim, -s.vim);
  if (i == 0) {
    for (size_t g = 0; g < n; g += s.c2) {
      const __m128d a0 = load(g), a1 = load(g + h), a2 = load(g + c), a3 = load(g + c + h);
      const __m128d b0 = _mm_add_pd(a0, a1), b1 = _mm_sub_pd(a0, a1);
      const __m128d b2 = _mm_add_pd(a2, a3), b3 = _mm_sub_pd(a2, a3);
      const __m128d t3 = cmul(b3, vr, vi);
      store(g, _mm_add_pd(b0, b2));
      store(g + c, _mm_sub_pd(b0, b2));
      store(g + h, _mm_add_pd(b1, t3));
      store(g + c + h, _mm_sub_pd(b1, t3));
    }
    return;
  }
  const __m128d wr = _mm_set1_pd(s.wre), wi = _mm_set_pd(s.wim, -s.wim);
  const __m128d ur = _mm_set1_pd(s.ure), ui = _mm_set_pd(s.uim, -s.uim);
  for (size_t g = i; g < n; g += s.c2) {
    const __m128d a0 = load(g), a2 = load(g + c);
    const __m128d t1v = cmul(load(g + h), wr, wi);
    const __m128d t3v = cmul(load(g + c + h), wr, wi);
    const __m128d b0 = _mm_add_pd(a0, t1v), b1 = _mm_sub_pd(a0, t1v);
    const __m128d b2 = _mm_add_pd(a2, t3v), b3 = _mm_sub_pd(a2, t3v);
    const __m128d t2v = cmul(b2, ur, ui);
    const __m128d t4v = cmul(b3, vr, vi);
    store(g, _mm_add_pd(b0, t2v));
    store(g + c, _mm_sub_pd(b0, t2v));
    store(g + h, _mm_add_pd(b1, t4v));
    store(g + c + h, _mm_sub_pd(b1, t4v));
  }
}

ZUB_SIMD_CLONES void fftstagesinterleaved(size_t n, signed char direction, double* x) {
  const double sign = direction == -1 ? 1.0 : -1.0;
  size_t c = 2;
  if ((static_cast<unsigned>(__builtin_ctzll(n)) & 1u) != 0) {
    oddfirststage(n, x);
    c = 4;
  }
  for (; c < n; c *= 4) {
    StagePair s(c, sign);
    for (size_t i = 0; i < s.h; ++i, s.step()) stagepairat(n, i, s, x);
  }
}
#endif

#if defined(ZUB_AVX2_KERNELS)
// t = q w for two interleaved complex values per register, as cmul does for one.
ZUB_TARGET_AVX2 inline __m256d cmul2(__m256d q, __m256d wr, __m256d wi) {
  const __m256d qs = _mm256_permute_pd(q, 0x5);
  return _mm256_add_pd(_mm256_mul_pd(q, wr), _mm256_mul_pd(qs, wi));
}

// Complex values k and k + 1 of an interleaved array (lambdas would not inherit the AVX2
// target).
ZUB_TARGET_AVX2 inline __m256d load2(const double* x, size_t k) {
  return _mm256_loadu_pd(x + 2 * k);
}
ZUB_TARGET_AVX2 inline void store2(double* x, size_t k, __m256d v) {
  _mm256_storeu_pd(x + 2 * k, v);
}

// fftstagesinterleaved with the butterflies of i and i + 1 (neighbours in memory) in one
// AVX2 register. Each takes its twiddle factors from the same recurrences, stepped once
// per i as there, and does the same products and sums, so the results are identical bit
// for bit; the i = 0 butterflies (factor 1) and an odd last i keep the SSE2 form.
ZUB_TARGET_AVX2 void fftstagesinterleavedavx2(size_t n, signed char direction, double* x) {
  const double sign = direction == -1 ? 1.0 : -1.0;
  size_t c = 2;
  if ((static_cast<unsigned>(__builtin_ctzll(n)) & 1u) != 0) {
    oddfirststage(n, x);
    c = 4;
  }
  for (; c < n; c *= 4) {
    StagePair s(c, sign);
    const size_t h = s.h;
    stagepairat(n, 0, s, x);
    s.step();
    size_t i = 1;
    for (; i + 1 < h; i += 2) {
      StagePair t = s;  // index i + 1
      t.step();
      const __m256d wr = _mm256_set_pd(t.wre, t.wre, s.wre, s.wre);
      const __m256d wi = _mm256_set_pd(t.wim, -t.wim, s.wim, -s.wim);
      const __m256d ur = _mm256_set_pd(t.ure, t.ure, s.ure, s.ure);
      const __m256d ui = _mm256_set_pd(t.uim, -t.uim, s.uim, -s.uim);
      const __m256d vr = _mm256_set_pd(t.vre, t.vre, s.vre, s.vre);
      const __m256d vi = _mm256_set_pd(t.vim, -t.vim, s.vim, -s.vim);
      for (size_t g = i; g < n; g += s.c2) {
        const __m256d a0 = load2(x, g), a2 = load2(x, g + c);
        const __m256d t1v = cmul2(load2(x, g + h), wr, wi);
        const __m256d t3v = cmul2(load2(x, g + c + h), wr, wi);
        const __m256d b0 = _mm256_add_pd(a0, t1v), b1 = _mm256_sub_pd(a0, t1v);
        const __m256d b2 = _mm256_add_pd(a2, t3v), b3 = _mm256_sub_pd(a2, t3v);
        const __m256d t2v = cmul2(b2, ur, ui);
        const __m256d t4v = cmul2(b3, vr, vi);
        store2(x, g, _mm256_add_pd(b0, t2v));
        store2(x, g + c, _mm256_sub_pd(b0, t2v));
        store2(x, g + h, _mm256_add_pd(b1, t4v));
        store2(x, g + c + h, _mm256_sub_pd(b1, t4v));
      }
      s = t;
      s.step();
    }
    for (; i < h; ++i, s.step()) stagepairat(n, i, s, x);
  }
}
#endif

// Element k's real part is re[S*k], its imaginary part im[S*k]: S = 2 with im = re + 1 for
// the interleaved layout, S = 1 with separate arrays for the split one.
template <unsigned S>
ZUB_SIMD_CLONES void fftcore(int N, signed char direction, double* re, double* im) {
  const int m = log2count(N);
  const size_t n = static_cast<unsigned>(N);
  // Bit reversal with a reversed counter: r is i with its m low bits reversed, advanced by
  // a reversed increment instead of being rebuilt bit by bit for every i. From N = 4 on,
  // i runs over multiples of 4: the reverses of i + 1, i + 2 and i + 3 are r + N/2, r + N/4
  // and r + 3N/4, so the counter advances a quarter as often.
  auto exchange = [re, im](size_t i, size_t r) {
    if (i < r) {
      std::swap(re[S * i], re[S * r]);
      std::swap(im[S * i], im[S * r]);
    }
  };
  size_t r = 0;
  const size_t step = n >= 4 ? 4 : 1;
  const size_t top = n >= 4 ? n / 8 : (m > 0 ? size_t{1} << (m - 1) : 0);
  for (size_t i = 0; i < n; i += step) {
    exchange(i, r);
    if (step == 4) {
      exchange(i + 1, r + n / 2);
      exchange(i + 2, r + n / 4);
      exchange(i + 3, r + 3 * (n / 4));
    }
    size_t bit = top;
    while (bit != 0 && (r & bit) != 0) {
      r ^= bit;
      bit >>= 1;
    }
    r |= bit;
  }
#if defined(__SSE2__)
  if constexpr (S == 2) {
    if (n > 1) {
#if defined(ZUB_AVX2_KERNELS)
      if (haveavx2()) {
        fftstagesinterleavedavx2(n, direction, re);
        return;
      }
#endif
      fftstagesinterleaved(n, direction, re);
    }
    return;
  }
#endif
  for (size_t c = 2; c <= n; c <<= 1) {
    const size_t h = c / 2;
    const double theta = (direction == -1 ? kTwoPi : -kTwoPi) / static_cast<double>(c);
    const double ct = std::cos(theta);
    const double st = std::sin(theta);
    // i = 0: the twiddle factor is exactly 1 + 0j, so the product is x[q] itself.
    for (size_t p = 0; p < n; p += c) {
      double* pr = re + S * p;
      double* pi = im + S * p;
      double* qr = pr + S * h;
      double* qi = pi + S * h;
      const double tre = *qr, tim = *qi, pre = *pr, pim = *pi;
      *qr = pre - tre;
      *qi = pim - tim;
      *pr = pre + tre;
      *pi = pim + tim;
    }
    double wre = ct, wim = st;  // the first rotation of 1 + 0j
    size_t i = 1;
#if defined(__SSE2__)
    if constexpr (S == 1) {
      // Split layout: two neighbouring butterflies (i and i+1, adjacent in memory) per
      // SSE2 register, each lane with its own twiddle factor from the same rotation and
      // the scalar formula, so the results are identical bit for bit.
      for (; i + 1 < h; i += 2) {
        const double nim = wre * st + wim * ct;
        const double nre = wre * ct - wim * st;
        const __m128d wr = _mm_set_pd(nre, wre);
        const __m128d wi = _mm_set_pd(nim, wim);
        for (size_t p = i; p < n; p += c) {
          const __m128d qre = _mm_loadu_pd(re + p + h), qim = _mm_loadu_pd(im + p + h);
          const __m128d tre = _mm_sub_pd(_mm_mul_pd(qre, wr), _mm_mul_pd(qim, wi));
          const __m128d tim = _mm_add_pd(_mm_mul_pd(qre, wi), _mm_mul_pd(wr, qim));
          const __m128d pre = _mm_loadu_pd(re + p), pim = _mm_loadu_pd(im + p);
          _mm_storeu_pd(re + p + h, _mm_sub_pd(pre, tre));
          _mm_storeu_pd(im + p + h, _mm_sub_pd(pim, tim));
          _mm_storeu_pd(re + p, _mm_add_pd(pre, tre));
          _mm_storeu_pd(im + p, _mm_add_pd(pim, tim));
        }
        wim = nre * st + nim * ct;
        wre = nre * ct - nim * st;
      }
    }
#endif
    for (; i < h; ++i) {
#if defined(__SSE2__)
      if constexpr (S == 2) {
        // Interleaved layout: one complex value per SSE2 register. t = q w is formed as
        // (qre wre + qim (-wim), qim wre + qre wim), the same products and sums as the
        // scalar formula, so the results are identical bit for bit.
        const __m128d wr = _mm_set1_pd(wre);
        const __m128d wi = _mm_set_pd(wim, -wim);
        for (size_t p = i; p < n; p += c) {
          double* xp = re + 2 * p;
          double* xq = xp + 2 * h;
          const __m128d q = _mm_loadu_pd(xq);
          const __m128d qs = _mm_shuffle_pd(q, q, 1);
          const __m128d t = _mm_add_pd(_mm_mul_pd(q, wr), _mm_mul_pd(qs, wi));
          const __m128d x = _mm_loadu_pd(xp);
          _mm_storeu_pd(xq, _mm_sub_pd(x, t));
          _mm_storeu_pd(xp, _mm_add_pd(x, t));
        }
      } else
#endif
      {
        for (size_t p = i; p < n; p += c) {
          double* pr = re + S * p;
          double* pi = im + S * p;
          double* qr = pr + S * h;
          double* qi = pi + S * h;
          const double qre = *qr, qim = *qi;
          const double tre = qre * wre - qim * wim;
          const double tim = qre * wim + wre * qim;
          const double pre = *pr, pim = *pi;
          *qr = pre - tre;
          *qi = pim - tim;
          *pr = pre + tre;
          *pi = pim + tim;
        }
      }
      const double nim = wre * st + wim * ct;
      wre = wre * ct - wim * st;
      wim = nim;
    }
  }
}

}  // namespace

int dofftc(int N, double* x, signed char direction) {
  fftcore<2>(N, direction, x, x + 1);
  return 0;
}

int dofftr(int N, double* re, double* im, signed char direction) {
  fftcore<1>(N, direction, re, im);
  return 0;
}

void fftc(int N, double* x) {
  dofftc(N, x, 1);
}
void ifftc(int N, double* x) {
  dofftc(N, x, -1);
}
void fftr(int N, double* re, double* im) {
  dofftr(N, re, im, 1);
}
void ifftr(int N, double* re, double* im) {
  dofftr(N, re, im, -1);
}

namespace {

// The pairs k = k..half/2 of realfft's combination (j = half - k), w = e^{-j 2 pi k/N} on
// entry, stepped by (ct, st): with Z the transform of z[m] = x[2m] + j x[2m+1], the even
// samples transform to E[k] = (Z[k] + conj Z[N/2-k])/2 and the odd ones to O[k] = (Z[k] -
// conj Z[N/2-k])/2j; X[k] = E[k] + w^k O[k] and X[N/2-k] = conj(E[k] - w^k O[k]).
void realfftpairs(size_t half, double* x, size_t k, double wre, double wim, double ct, double st) {
  for (; 2 * k <= half; ++k) {
    const size_t j = half - k;
    const double akre = x[2 * k], akim = x[2 * k + 1];
    const double ajre = x[2 * j], ajim = x[2 * j + 1];
    const double ere = 0.5 * (akre + ajre), eim = 0.5 * (akim - ajim);
    // (Zk - conj Zj)/2j = (im, -re)/2 of the difference
    const double ore = 0.5 * (akim + ajim), oim = -0.5 * (akre - ajre);
    const double tre = wre * ore - wim * oim, tim = wre * oim + wim * ore;
    x[2 * k] = ere + tre;
    x[2 * k + 1] = eim + tim;
    if (j != k) {
      x[2 * j] = ere - tre;
      x[2 * j + 1] = -(eim - tim);
    }
    rotate(wre, wim, ct, st);
  }
}

// The pairs k = k..half/2 of irealfft's combination, v = e^{+j 2 pi k/N} on entry:
// Z[k] = (X[k] + conj X[N/2-k]) + j v^k (X[k] - conj X[N/2-k]) is the transform of z[m] =
// x[2m] + j x[2m+1]; Z[N/2-k] = conj(A - j v^k B) for the sum A and difference B of the
// same pair.
void irealfftpairs(size_t half, double* x, size_t k, double vre, double vim, double ct, double st) {
  for (; 2 * k <= half; ++k) {
    const size_t j = half - k;
    const double akre = x[2 * k], akim = x[2 * k + 1];
    const double ajre = x[2 * j], ajim = x[2 * j + 1];
    const double are = akre + ajre, aim = akim - ajim;
    const double bre = akre - ajre, bim = akim + ajim;
    // j v B
    const double vbre = vre * bre - vim * bim, vbim = vre * bim + vim * bre;
    const double jre = -vbim, jim = vbre;
    x[2 * k] = are + jre;
    x[2 * k + 1] = aim + jim;
    if (j != k) {
      x[2 * j] = are - jre;
      x[2 * j + 1] = -(aim - jim);
    }
    rotate(vre, vim, ct, st);
  }
}

#if defined(ZUB_AVX2_KERNELS)
// The pairs k and k + 1 (with j and j - 1, swapped into matching lanes) of realfftpairs
// (inverse false) or irealfftpairs (inverse true) in one AVX2 register each, with the same
// products and sums and the twiddle factor stepped once per k, so the results are
// identical bit for bit. Stops before the pairs meet; returns the next k, with (wre, wim)
// its twiddle factor.
ZUB_TARGET_AVX2 size_t realpairsavx2(size_t half, double* x, bool inverse, double& wre, double& wim,
                                     double ct, double st) {
  const __m256d conj = _mm256_set_pd(-1.0, 1.0, -1.0, 1.0);
  const __m256d halves = _mm256_set1_pd(0.5), oddsign = _mm256_set_pd(-0.5, 0.5, -0.5, 0.5);
  const __m256d jsign = _mm256_set_pd(1.0, -1.0, 1.0, -1.0);
  size_t k = 1;
  for (; 2 * k + 2 < half; k += 2) {
    const size_t j = half - k;
    double w1re = wre, w1im = wim;
    rotate(w1re, w1im, ct, st);
    const __m256d wr = _mm256_set_pd(w1re, w1re, wre, wre);
    const __m256d wi = _mm256_set_pd(w1im, -w1im, wim, -wim);
    const __m256d a = _mm256_loadu_pd(x + 2 * k);
    const __m256d bs = _mm256_loadu_pd(x + 2 * (j - 1));
    const __m256d b = _mm256_permute2f128_pd(bs, bs, 1);
    const __m256d sum = _mm256_add_pd(a, b), dif = _mm256_sub_pd(a, b);
    const __m256d sd = _mm256_blend_pd(sum, dif, 0xa);  // (sum.re, dif.im) per value
    const __m256d ds = _mm256_blend_pd(dif, sum, 0xa);  // (dif.re, sum.im)
    __m256d lo, hi;
    if (!inverse) {
      const __m256d e = _mm256_mul_pd(halves, sd);
      const __m256d o = _mm256_mul_pd(oddsign, _mm256_permute_pd(ds, 0x5));
      const __m256d t =
          _mm256_add_pd(_mm256_mul_pd(o, wr), _mm256_mul_pd(_mm256_permute_pd(o, 0x5), wi));
      lo = _mm256_add_pd(e, t);
      hi = _mm256_mul_pd(_mm256_sub_pd(e, t), conj);
    } else {
      const __m256d vb =
          _mm256_add_pd(_mm256_mul_pd(ds, wr), _mm256_mul_pd(_mm256_permute_pd(ds, 0x5), wi));
      const __m256d jv = _mm256_mul_pd(_mm256_permute_pd(vb, 0x5), jsign);
      lo = _mm256_add_pd(sd, jv);
      hi = _mm256_mul_pd(_mm256_sub_pd(sd, jv), conj);
    }
    _mm256_storeu_pd(x + 2 * k, lo);
    _mm256_storeu_pd(x + 2 * (j - 1), _mm256_permute2f128_pd(hi, hi, 1));
    wre = w1re, wim = w1im;
    rotate(wre, wim, ct, st);
  }
  return k;
}
#endif

}  // namespace

ZUB_SIMD_CLONES void realfft(int N, double* x) {
  const size_t n = static_cast<unsigned>(N);
  const size_t half = n / 2;
  fftc(static_cast<int>(half), x);
  const double z0re = x[0], z0im = x[1];
  x[0] = z0re + z0im;
  x[1] = 0.0;
  x[n] = z0re - z0im;
  x[n + 1] = 0.0;
  const double theta = -kTwoPi / static_cast<double>(n);
  const double ct = std::cos(theta), st = std::sin(theta);
  double wre = ct, wim = st;
  size_t k = 1;
#if defined(ZUB_AVX2_KERNELS)
  if (haveavx2()) k = realpairsavx2(half, x, false, wre, wim, ct, st);
#endif
  realfftpairs(half, x, k, wre, wim, ct, st);
}

ZUB_SIMD_CLONES void irealfft(int N, double* x) {
  const size_t n = static_cast<unsigned>(N);
  const size_t half = n / 2;
  const double x0 = x[0], xh = x[n];
  x[0] = x0 + xh;
  x[1] = x0 - xh;
  const double theta = kTwoPi / static_cast<double>(n);
  const double ct = std::cos(theta), st = std::sin(theta);
  double vre = ct, vim = st;
  size_t k = 1;
#if defined(ZUB_AVX2_KERNELS)
  if (haveavx2()) k = realpairsavx2(half, x, true, vre, vim, ct, st);
#endif
  irealfftpairs(half, x, k, vre, vim, ct, st);
  ifftc(static_cast<int>(half), x);
}

}  // namespace zub
