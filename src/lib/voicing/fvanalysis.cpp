#include "fvanalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

#include "dft.h"
#include "matvect.h"
#include "polynom.h"
#include "simdclones.h"
#include "windowing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zub {

namespace {

constexpr double kPeriods = 3.0;
constexpr uint32_t kTransformFactor = 4;
constexpr double kSizingF0 = 60.0;                // buffers sized for at least this low an f0 (Hz)
constexpr double kPeakDrop = 3.4538776394910693;  // 15 dB in ln-power units
constexpr double kLikenessExponent = 8.31295041412083;  // ln 0.5 / ln 0.92
constexpr double kFvFloor = 1000.0;                     // Hz

bool analysable(double f0, double fs) {
  return f0 >= kFvMinF0 && f0 < fs / 2;
}

// Transform of the Hann window at y (radians of the window's resolution), given sin y,
// with the removable singularities at their limits: 1 at y = 0, 0.5 at y = +-pi.
double hannkernel(double y, double siny) {
  if (y == 0.0) return 1.0;
  if (y == std::numbers::pi || y == -std::numbers::pi) return 0.5;
  // 1/y - (1/(y + pi) + 1/(y - pi))/2 over one denominator: pi^2 / (y (pi - y)(pi + y)),
  // the factors pi -+ y formed exactly as in the three-term form.
  return siny * (std::numbers::pi * std::numbers::pi) /
         (y * ((std::numbers::pi - y) * (std::numbers::pi + y)));
}

}  // namespace

ZUB_SIMD_CLONES double slm(const double* spectrum, int N, double fs, double F, uint32_t L,
                           uint32_t peak, uint32_t halfwidth) {
  const double alpha = -static_cast<double>(L) * F / fs;
  const double beta = fs / 4 > F ? -alpha : -static_cast<double>(L) - alpha;
  const double binstep = static_cast<double>(L) / N;
  double tt = 0.0, ss = 0.0, rt = 0.0, it = 0.0;
  const uint32_t lo = peak >= halfwidth ? peak - halfwidth : 0;
  const uint32_t hi = peak + halfwidth;
  // Both kernel arguments advance by binstep pi per bin: their sines come from one sin/cos
  // pair each and a rotation, not from a library call per bin.
  const double cstep = std::cos(binstep * std::numbers::pi),
               sstep = std::sin(binstep * std::numbers::pi);
  const double y1lo = (lo * binstep + alpha) * std::numbers::pi,
               y2lo = (lo * binstep + beta) * std::numbers::pi;
  double s1 = std::sin(y1lo), c1 = std::cos(y1lo);
  double s2 = std::sin(y2lo), c2 = std::cos(y2lo);
  uint32_t i = lo;
#if defined(__SSE2__)
  if (hi - lo >= 1) {
    // Bins i (low lane) and i + 1 (high lane) together: the high lane's sines are one
    // rotation step ahead, and both lanes advance by two steps. The kernel is the scalar
    // formula lane by lane, the removable singularities selected by exact comparison.
    const double c2s = cstep * cstep - sstep * sstep, s2s = 2.0 * sstep * cstep;
    const __m128d cs = _mm_set1_pd(c2s), sn = _mm_set1_pd(s2s);
    __m128d vs1 = _mm_set_pd(s1 * cstep + c1 * sstep, s1);
    __m128d vc1 = _mm_set_pd(c1 * cstep - s1 * sstep, c1);
    __m128d vs2 = _mm_set_pd(s2 * cstep + c2 * sstep, s2);
    __m128d vc2 = _mm_set_pd(c2 * cstep - s2 * sstep, c2);
    const __m128d pi = _mm_set1_pd(std::numbers::pi),
                  pi2 = _mm_set1_pd(std::numbers::pi * std::numbers::pi), zero = _mm_setzero_pd();
    const __m128d mpi = _mm_set1_pd(-std::numbers::pi), one = _mm_set1_pd(1.0),
                  half = _mm_set1_pd(0.5);
    const __m128d step = _mm_set1_pd(binstep), a1 = _mm_set1_pd(alpha), a2 = _mm_set1_pd(beta);
    __m128d att = zero, ass = zero, art = zero, ait = zero;
    auto kernel = [&](__m128d y, __m128d sy) {
      const __m128d den = _mm_mul_pd(y, _mm_mul_pd(_mm_sub_pd(pi, y), _mm_add_pd(pi, y)));
      __m128d t = _mm_div_pd(_mm_mul_pd(sy, pi2), den);
      const __m128d at0 = _mm_cmpeq_pd(y, zero);
      const __m128d atpi = _mm_or_pd(_mm_cmpeq_pd(y, pi), _mm_cmpeq_pd(y, mpi));
      t = _mm_or_pd(_mm_and_pd(atpi, half), _mm_andnot_pd(atpi, t));
      return _mm_or_pd(_mm_and_pd(at0, one), _mm_andnot_pd(at0, t));
    };
    for (; i + 1 <= hi; i += 2) {
      const __m128d bin = _mm_set_pd(static_cast<double>(i + 1), static_cast<double>(i));
      const __m128d y1 = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(bin, step), a1), pi);
      const __m128d y2 = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(bin, step), a2), pi);
      const __m128d t = _mm_add_pd(kernel(y1, vs1), kernel(y2, vs2));
      const __m128d n1 = _mm_add_pd(_mm_mul_pd(vs1, cs), _mm_mul_pd(vc1, sn));
      vc1 = _mm_sub_pd(_mm_mul_pd(vc1, cs), _mm_mul_pd(vs1, sn));
      vs1 = n1;
      const __m128d n2 = _mm_add_pd(_mm_mul_pd(vs2, cs), _mm_mul_pd(vc2, sn));
      vc2 = _mm_sub_pd(_mm_mul_pd(vc2, cs), _mm_mul_pd(vs2, sn));
      vs2 = n2;
      const __m128d x0 = _mm_loadu_pd(spectrum + 2 * static_cast<size_t>(i));
      const __m128d x1 = _mm_loadu_pd(spectrum + 2 * static_cast<size_t>(i) + 2);
      const __m128d re = _mm_unpacklo_pd(x0, x1), im = _mm_unpackhi_pd(x0, x1);
      att = _mm_add_pd(att, _mm_mul_pd(t, t));
      ass = _mm_add_pd(ass, _mm_add_pd(_mm_mul_pd(re, re), _mm_mul_pd(im, im)));
      art = _mm_add_pd(art, _mm_mul_pd(re, t));
      ait = _mm_add_pd(ait, _mm_mul_pd(im, t));
    }
    double lane[2];
    auto total = [&lane](__m128d v) {
      _mm_storeu_pd(lane, v);
      return lane[0] + lane[1];
    };
    tt = total(att);
    ss = total(ass);
    rt = total(art);
    it = total(ait);
    s1 = _mm_cvtsd_f64(vs1);  // the low lane is at bin i, the next one to take
    c1 = _mm_cvtsd_f64(vc1);
    s2 = _mm_cvtsd_f64(vs2);
    c2 = _mm_cvtsd_f64(vc2);
  }
#endif
  for (; i <= hi; ++i) {
    const double t = hannkernel((i * binstep + alpha) * std::numbers::pi, s1) +
                     hannkernel((i * binstep + beta) * std::numbers::pi, s2);
    const double n1 = s1 * cstep + c1 * sstep;
    c1 = c1 * cstep - s1 * sstep;
    s1 = n1;
    const double n2 = s2 * cstep + c2 * sstep;
    c2 = c2 * cstep - s2 * sstep;
    s2 = n2;
    const double re = spectrum[2 * i], im = spectrum[2 * i + 1];
    tt += t * t;
    ss += re * re + im * im;
    rt += re * t;
    it += im * t;
  }
  return std::sqrt((rt * rt + it * it) / (tt * ss));
}

int getfvoicing(const double* x, uint32_t n, double fs, double lframe, uint32_t first,
                uint32_t nframes, const double* f0, double* fv, const cancelflag* cancel) {
  if (const int status = getfvoicingframes(x, n, fs, lframe, first, nframes, f0, fv, cancel);
      status != 0)
    return status;
  return medianfilt(fv, nframes, kFvMedianLength);
}

ZUB_SIMD_CLONES int getfvoicingframes(const double* x, uint32_t n, double fs, double lframe,
                                      uint32_t first, uint32_t nframes, const double* f0,
                                      double* fv, const cancelflag* cancel, fvworkspace* keep) {
  if (nframes == 0) return 0;
  if (!(fs > 0.0) || !(lframe > 0.0) || first >= n || framecentre(first, nframes - 1, lframe) >= n)
    return -1;
  double flo = kSizingF0;
  for (uint32_t i = 0; i < nframes; ++i)
    if (analysable(f0[i], fs) && f0[i] < flo) flo = f0[i];
  const uint32_t lmax = getwinlengthnperiodsodd(kPeriods, flo, fs);
  const uint32_t nmax = getwinlengthceilpot2(kTransformFactor * lmax);
  fvworkspace local;
  std::vector<double>& spectrum = keep ? keep->spectrum : local.spectrum;
  std::vector<double>& work = keep ? keep->work : local.work;
  try {
    if (spectrum.size() < 2 * static_cast<size_t>(nmax)) spectrum.resize(2 * static_cast<size_t>(nmax));
    if (work.size() < nmax / 2 + nmax + 1) work.resize(nmax / 2 + nmax + 1);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // Harmonic frequencies, likeness values (then probabilities), power spectrum (then split
  // probabilities).
  double* freq = work.data();
  double* prob = freq + nmax / 2;
  double* power = prob + nmax / 2;

  for (uint32_t fr = 0; fr < nframes; ++fr) {
    if (cancelled(cancel)) return kCancelled;
    const double f = f0[fr];
    if (f == 0.0) {
      fv[fr] = 0.0;
      continue;
    }
    if (!analysable(f, fs)) {
      fv[fr] = kFvFloor;
      continue;
    }
    const uint32_t c = static_cast<uint32_t>(framecentre(first, fr, lframe));
    const uint32_t L = getwinlengthnperiodsodd(kPeriods, f, fs);
    const uint32_t h = L / 2;
    const uint32_t N = getwinlengthceilpot2(kTransformFactor * L);

    // Zero-phase segment: twice a Hann window centred on sample 0, the left half of the
    // window wrapped to the end of the buffer. Weights 1 + cos(j pi/h) from a phasor. The
    // segment is real: its transform is taken at half the length (realfft), and the bins
    // just above N/2 that the likeness of the top harmonic reads are mirrored from below.
    double* seg = spectrum.data();
    // Only what the window does not write is zeroed (between its halves, N >= L, and the
    // transform's two extra places): clearing the whole buffer cost more than the window.
    std::fill(seg + h + 1, seg + N - h, 0.0);
    seg[N] = seg[N + 1] = 0.0;
    seg[0] = 2.0 * x[c];
    const double cs = std::cos(std::numbers::pi / h), sn = std::sin(std::numbers::pi / h);
    double pre = 1.0, pim = 0.0;
    for (uint32_t j = 1; j <= h; ++j) {
      const double nre = pre * cs - pim * sn;
      pim = pre * sn + pim * cs;
      pre = nre;
      const double g = 1.0 + pre;
      seg[j] = static_cast<uint64_t>(c) + j < n ? x[c + j] * g : 0.0;
      seg[N - j] = j <= c ? x[c - j] * g : 0.0;
    }
    realfft(static_cast<int>(N), seg);
    const uint32_t mirror = std::min(N / 2 - 1, static_cast<uint32_t>(0.5 * f * N / fs) + 2);
    for (uint32_t j = N / 2 + 1; j <= N / 2 + mirror; ++j) {
      seg[2 * static_cast<size_t>(j)] = seg[2 * static_cast<size_t>(N - j)];
      seg[2 * static_cast<size_t>(j) + 1] = -seg[2 * static_cast<size_t>(N - j) + 1];
    }
    // Power, not its logarithm: the peak search only compares neighbours, and the
    // logarithm is monotonic, so only the few bins a peak is fitted on need one.
#pragma omp simd
    for (uint32_t j = 0; j <= N / 2; ++j) {
      const double re = seg[2 * j], im = seg[2 * j + 1];
      power[j] = re * re + im * im;
    }

    const uint32_t k =
        fvharmonicpeaks(power, spectrum.data(), static_cast<int>(N), fs, f, L, freq, prob);
    const double chosen = fvbestsplit(freq, prob, k, power);
    fv[fr] = chosen;
  }
  return 0;
}

ZUB_SIMD_CLONES uint32_t fvharmonicpeaks(const double* power, const double* spectrum, int N,
                                         double fs, double f0, uint32_t L, double* freq,
                                         double* likeness) {
  const double df = fs / N;
  const uint32_t halfwidth = static_cast<uint32_t>(std::floor(0.5 * f0 / df));
  double prev = -std::numeric_limits<double>::max();
  uint32_t k = 0;
  // The scan index carries over from band to band.
  uint32_t j = static_cast<uint32_t>(std::ceil(0.5 * f0 / df));
  for (double u = 1.5 * f0; u < fs / 2; u += f0, ++k) {
    const uint32_t e = static_cast<uint32_t>(std::ceil(u / df));
    uint32_t b = 0;
    for (; j < e; ++j) {
      if (power[j] > power[j - 1] && power[j] > power[j + 1] && (b == 0 || power[j] > power[b]))
        b = j;
    }
    double p, F;
    if (b != 0) {
      double coeffs[3];
      parabfitpoints(std::log(power[b - 1]), std::log(power[b]), std::log(power[b + 1]), coeffs);
      p = parabexty(coeffs);
      F = df * (b + parabextx(coeffs));
    } else {
      b = static_cast<uint32_t>(std::floor((u - 0.5 * f0) / df + 0.5));
      p = std::log(power[b]);
      F = df * b;
    }
    if (prev - kPeakDrop > p) {
      freq[k] = 0.0;
    } else {
      freq[k] = F;
      likeness[k] = slm(spectrum, N, fs, F, L, b, halfwidth);
      if (k > 0 && p - kPeakDrop > prev) freq[k - 1] = 0.0;
    }
    prev = p;
  }
  return k;
}

double fvbestsplit(double* freq, double* prob, uint32_t k, double* split) {
  // Kept harmonics to the front, likeness -> voicing probability.
  uint32_t m = 0;
  for (uint32_t i = 0; i < k; ++i) {
    if (freq[i] > 0.0) {
      freq[m] = freq[i];
      prob[m] = std::pow(prob[i], kLikenessExponent);
      ++m;
    }
  }
  // Q[s] = prod_{i<s} P_i * prod_{i>=s} (1 - P_i) for s < m: unvoiced products from the
  // top down, then voiced products from below.
  double above = 1.0;
  for (uint32_t s = m; s-- > 0;) {
    above *= 1.0 - prob[s];
    split[s] = above;
  }
  double below = 1.0;
  for (uint32_t s = 0; s < m; ++s) {
    split[s] *= below;
    below *= prob[s];
  }
  double best = 0.0, chosen = kFvFloor;
  for (uint32_t s = 0; s < m; ++s) {
    if (freq[s] < kFvFloor) continue;
    if (split[s] > best) {  // NaN (a silent frame) never wins
      best = split[s];
      chosen = freq[s];
    }
  }
  return chosen;
}

int medianfilt(double* track, uint32_t length, uint32_t q) {
  const uint32_t H = q / 2;
  const uint32_t W = 2 * H + 1;
  if (length < W) return 0;  // the window does not fit: leave the track as it is
  std::vector<double> window(W), saved(track, track + H);
  for (uint32_t i = 0; i + W <= length; ++i) {
    copymat(window.data(), track + i, W);
    track[i] = medianelem(window.data(), W);
  }
  // Medians sit at the window starts; move them to the window centres.
  for (uint32_t i = length - W + 1; i-- > 0;) track[i + H] = track[i];
  for (uint32_t i = 0; i < H; ++i) track[i] = saved[i];
  return 0;
}

namespace {

// How much an fv value is trusted when smoothing: rising to 2 kHz, flat to 4 kHz,
// falling to zero at 8 kHz; zero for 0 and NaN.
double fvweight(double v) {
  if (!(v > 0.0)) return 0.0;
  if (v < 2000.0) return v / 2000.0;
  if (v < 4000.0) return 1.0;
  if (v < 8000.0) return (8000.0 - v) / 4000.0;
  return 0.0;
}

}  // namespace

int wsmooth(double* track, uint32_t length, uint32_t w) {
  const uint32_t H = w / 2;
  std::vector<double> input(track, track + length);
  for (uint32_t i = 0; i < length; ++i) {
    if (input[i] == 0.0) continue;
    const uint32_t lo = i >= H ? i - H : 0;
    const uint32_t hi = std::min<uint64_t>(static_cast<uint64_t>(i) + H, length - 1);
    double sw = 0.0, swv = 0.0;
    for (uint32_t k = lo; k <= hi; ++k) {
      const double wk = fvweight(input[k]);
      if (wk == 0.0) continue;  // zeros and NaN take no part
      sw += wk;
      swv += wk * input[k];
    }
    if (sw != 0.0) track[i] = swv / sw;
  }
  return 0;
}

}  // namespace zub
