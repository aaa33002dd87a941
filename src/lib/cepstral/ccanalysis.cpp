#include "ccanalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <utility>

#include "dft.h"
#include "matvect.h"
#include "simdclones.h"
#include "windowing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zub {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kSizingF0 = 60.0;  // Hz: FFT and workspaces hold at least this low an f0
// The level of noise-like harmonics (harmonicrdc): from this rate up, their log amplitudes
// are raised by half of Euler's constant, in part from kNoiseFrom and in full from kNoiseAt.
constexpr double kNoiseLevelRate = 32000.0;  // Hz
constexpr double kNoiseFrom = 4000.0, kNoiseAt = 8000.0;  // Hz
constexpr double kHalfEulerGamma = 0.5 * std::numbers::egamma;

bool voiced(double f0) {
  return f0 >= kCcMinF0 && std::isfinite(f0);
}

}  // namespace

double fwarp(double omega, double alpha) {
  return std::atan2((1 - alpha * alpha) * std::sin(omega),
                    (1 + alpha * alpha) * std::cos(omega) - 2 * alpha);
}

ZUB_SIMD_CLONES int ccwarp(const double* in, uint32_t nin, double* out, uint32_t nout, double alpha,
                           double* work) {
  if (!(alpha < 1.0 && alpha > -1.0)) return -1;
  if (alpha == 0.0) {
    for (uint32_t k = 0; k <= nout; ++k) out[k] = k <= nin ? in[k] : 0.0;
    return 0;
  }
  for (uint32_t k = 0; k <= nout; ++k) out[k] = 0.0;
  const double b = 1 - alpha * alpha;
  double* P = out;
  double* Q = work;
  // The all-pass substitution, fed from the highest input order down (a Horner scheme in
  // the warped delay).
  for (uint32_t i = 0; i <= nin; ++i) {
    Q[0] = in[nin - i] + alpha * P[0];
    if (nout >= 1) Q[1] = b * P[0] + alpha * P[1];
    for (uint32_t j = 2; j <= nout; ++j) Q[j] = P[j - 1] + alpha * (P[j] - Q[j - 1]);
    std::swap(P, Q);
  }
  if (P != out) std::copy(P, P + nout + 1, out);
  return 0;
}

int ccwarpmatrix(uint32_t nin, uint32_t nout, double alpha, double* a, double* work) {
  if (!(alpha < 1.0 && alpha > -1.0)) return -1;
  const size_t cols = static_cast<size_t>(nin) + 1;
  const double b = 1 - alpha * alpha;
  double* P = work;
  double* Q = work + nout + 1;
  std::fill(P, P + nout + 1, 0.0);
  P[0] = 1.0;
  for (uint32_t m = 0; m <= nin; ++m) {
    for (uint32_t j = 0; j <= nout; ++j) a[j * cols + m] = P[j];
    // One pass of the recursion of ccwarp without input.
    Q[0] = alpha * P[0];
    if (nout >= 1) Q[1] = b * P[0] + alpha * P[1];
    for (uint32_t j = 2; j <= nout; ++j) Q[j] = P[j - 1] + alpha * (P[j] - Q[j - 1]);
    std::swap(P, Q);
  }
  return 0;
}

int ccmatrixcreate(uint32_t ccord, uint32_t rows, double f0, const double* freqs, double fs,
                   double alpha, double* cosm, double* sinm) {
  if (!cosm) return -1;
  const double step = freqs ? kTwoPi / fs : f0 * kTwoPi / fs;
  const size_t cols = static_cast<size_t>(ccord) + 1;
  for (uint32_t i = 0; i < rows; ++i) {
    const double omega = freqs ? freqs[i] * step : (i + 1.0) * step;
    const double beta = fwarp(omega, alpha);
    const double c = std::cos(beta), d = std::sin(beta);
    double* cr = cosm + i * cols;
    double* sr = sinm ? sinm + i * cols : nullptr;
    cr[0] = 1.0;
    if (sr) sr[0] = 0.0;
    double m = 1.0, s = 0.0;
    for (uint32_t k = 1; k <= ccord; ++k) {
      const double nm = m * c - s * d;
      s = m * d + s * c;
      m = nm;
      cr[k] = 2.0 * m;
      if (sr) sr[k] = -2.0 * s;
    }
  }
  return 0;
}

namespace {

// Steps shared by both forms of the spectral conversion: the real cepstrum of the log
// spectrum in scratch, halved at orders 0 and N/2 (half of a causal cepstrum).
ZUB_SIMD_CLONES void halfcepstrum(double* scratch, uint32_t N) {
  // The spectrum is real and symmetric, so is its cepstrum: bins 0..N/2, spread in place
  // (downwards, so each value is read before its slot is written) as interleaved complex
  // values, go through the real-signal inverse transform.
  double* re = scratch;
  for (uint32_t k = N / 2 + 1; k-- > 0;) {
    re[2 * k] = re[k] / N;
    re[2 * k + 1] = 0.0;
  }
  irealfft(static_cast<int>(N), re);
  re[N / 2] /= 2;
  re[0] /= 2;
}

}  // namespace

int logspec2cc(double* scratch, uint32_t N, uint32_t nin, double* frame, uint32_t ccord,
               double alpha, double* work) {
  halfcepstrum(scratch, N);
  if (ccwarp(scratch, nin, frame, ccord, alpha, work) != 0) return -1;
  frame[0] *= 2;
  return 0;
}

ZUB_SIMD_CLONES int logspec2ccmatrix(double* scratch, uint32_t N, uint32_t nin, double* frame,
                                     uint32_t ccord, const double* warp, uint32_t cols) {
  halfcepstrum(scratch, N);
  for (uint32_t j = 0; j <= ccord; ++j) {
    const double* row = warp + static_cast<size_t>(j) * cols;
    double s = 0.0;
#pragma omp simd reduction(+ : s)
    for (uint32_t m = 0; m <= nin; ++m) s += row[m] * scratch[m];
    frame[j] = s;
  }
  frame[0] *= 2;
  return 0;
}

namespace {
bool fftsizeok(uint32_t N) {
  return N >= 4 && (N & (N - 1)) == 0;
}
}  // namespace

int cc2logenvelope(const double* cc, uint32_t ccord, uint32_t nframes, double fs, double alpha,
                   uint32_t N, double* env) {
  if (!(std::fabs(alpha) < 1.0) || !fftsizeok(N)) return -1;
  const uint32_t bins = N / 2 + 1;
  const size_t cols = static_cast<size_t>(ccord) + 1;
  std::vector<double> freqs, cosm;
  try {
    freqs.resize(bins);
    cosm.resize(bins * cols);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (uint32_t k = 0; k < bins; ++k) freqs[k] = k * fs / N;
  ccmatrixcreate(ccord, bins, 0.0, freqs.data(), fs, alpha, cosm.data(), nullptr);
  for (uint32_t t = 0; t < nframes; ++t)
    prodmat(cosm.data(), cc + t * cols, env + static_cast<size_t>(t) * bins, bins,
            static_cast<uint32_t>(cols), 1);
  return 0;
}

int logenvelope2cc(const double* env, uint32_t nframes, uint32_t N, double alpha, uint32_t ccord,
                   double* cc) {
  if (!(std::fabs(alpha) < 1.0) || !fftsizeok(N)) return -1;
  const uint32_t bins = N / 2 + 1;
  const size_t cols = static_cast<size_t>(ccord) + 1;
  std::vector<double> scratch, work;
  try {
    scratch.resize(2 * static_cast<size_t>(N));
    work.resize(cols);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (uint32_t t = 0; t < nframes; ++t) {
    const double* e = env + static_cast<size_t>(t) * bins;
    // The symmetric spectrum of a real signal: bins above N/2 mirror those below.
    for (uint32_t k = 0; k < bins; ++k) scratch[k] = e[k];
    for (uint32_t k = bins; k < N; ++k) scratch[k] = e[N - k];
    logspec2cc(scratch.data(), N, N / 2, cc + t * cols, ccord, alpha, work.data());
  }
  return 0;
}

ZUB_SIMD_CLONES int harmfit2cc(const double* logamps, uint32_t n, double f0, const double* freqs,
                               double fs, double alpha, uint32_t ccord, double* frame,
                               double* work) {
  // The rows of the cosine basis are (1, 2 cos b, ..., 2 cos(ccord b)), so its normal
  // matrix is Toeplitz plus Hankel: sum_i 4 cos(j b_i) cos(k b_i) = 2 (p_{j-k} + p_{j+k})
  // with the power sums p_m = sum_i cos(m b_i). Building it from 2 ccord + 1 sums, each
  // row continuing the basis rotation up to 2 ccord, replaces n (ccord+1)^2 / 2 products;
  // one Cholesky factorisation then solves it without an inverse.
  const uint32_t cols = ccord + 1;
  const uint32_t npow = 2 * ccord + 1;
  double* p = work;
  double* q = p + npow;  // M'y
  double* g = q + cols;  // normal matrix
  double* u = g + static_cast<size_t>(cols) * cols;
  std::fill(p, p + npow + cols, 0.0);
  const double step = freqs ? kTwoPi / fs : f0 * kTwoPi / fs;
  auto rowangle = [&](uint32_t i, double& c, double& d) {
    const double omega = freqs ? freqs[i] * step : (i + 1.0) * step;
    const double beta = fwarp(omega, alpha);
    c = std::cos(beta);
    d = std::sin(beta);
  };
  uint32_t i = 0;
#if defined(__SSE2__)
  // Two rows at a time, one per lane: the same rotation per row as below, the sums kept
  // per lane and added at the end.
  {
    double* p2 = u + static_cast<size_t>(cols) * cols;  // 2 npow
    double* q2 = p2 + 2 * npow;                         // 2 cols
    std::fill(p2, p2 + 2 * (npow + cols), 0.0);
    for (; i + 1 < n; i += 2) {
      double c0, d0, c1, d1;
      rowangle(i, c0, d0);
      rowangle(i + 1, c1, d1);
      const __m128d C = _mm_set_pd(c1, c0), D = _mm_set_pd(d1, d0);
      const __m128d Y = _mm_set_pd(logamps[i + 1], logamps[i]);
      __m128d M = _mm_set1_pd(1.0), S = _mm_setzero_pd();
      _mm_storeu_pd(q2, _mm_add_pd(_mm_loadu_pd(q2), Y));
      for (uint32_t k = 1; k < npow; ++k) {
        const __m128d NM = _mm_sub_pd(_mm_mul_pd(M, C), _mm_mul_pd(S, D));
        S = _mm_add_pd(_mm_mul_pd(M, D), _mm_mul_pd(S, C));
        M = NM;
        _mm_storeu_pd(p2 + 2 * k, _mm_add_pd(_mm_loadu_pd(p2 + 2 * k), M));
        if (k <= ccord)
          _mm_storeu_pd(q2 + 2 * k, _mm_add_pd(_mm_loadu_pd(q2 + 2 * k), _mm_mul_pd(Y, M)));
      }
      p[0] += 2.0;
    }
    for (uint32_t k = 0; k < npow; ++k) p[k] += p2[2 * k] + p2[2 * k + 1];
    for (uint32_t k = 0; k <= ccord; ++k) q[k] += q2[2 * k] + q2[2 * k + 1];
  }
#endif
  for (; i < n; ++i) {
    double c, d;
    rowangle(i, c, d);
    const double y = logamps[i];
    p[0] += 1.0;
    q[0] += y;
    double m = 1.0, s = 0.0;
    for (uint32_t k = 1; k <= ccord; ++k) {
      const double nm = m * c - s * d;
      s = m * d + s * c;
      m = nm;
      p[k] += m;
      q[k] += y * m;
    }
    for (uint32_t k = cols; k < npow; ++k) {
      const double nm = m * c - s * d;
      s = m * d + s * c;
      m = nm;
      p[k] += m;
    }
  }
  g[0] = p[0];
  for (uint32_t k = 1; k <= ccord; ++k) {
    q[k] *= 2.0;
    g[k] = g[static_cast<size_t>(k) * cols] = 2.0 * p[k];
    for (uint32_t j = 1; j <= k; ++j)
      g[static_cast<size_t>(j) * cols + k] = g[static_cast<size_t>(k) * cols + j] =
          2.0 * (p[k - j] + p[k + j]);
  }
  for (uint32_t k = 1; k <= ccord; ++k)
    g[static_cast<size_t>(k) * cols + k] += kLeastSquaresRidge * k * k;
  if (choleskysolve(cols, g, u, q, frame) != 0) return -1;
  for (uint32_t k = 0; k <= ccord; ++k)
    if (!std::isfinite(frame[k])) return -1;
  return 0;
}

ccmemptr ccmeminitialize(double fs, double f0low, uint32_t lwin, uint32_t N, uint8_t method,
                         uint32_t ccord) {
  try {
    auto mem = std::make_unique<ccmem>();
    const size_t cols = static_cast<size_t>(ccord) + 1;
    size_t fit = cols;  // the warping recursion's second buffer
    if (method != 3 && method != 4) {
      mem->ha = method == 0 || method == 1 ? hameminitialize(fs, fs, f0low)
                                           : qhameminitialize(fs, fs, f0low);
      if (!mem->ha) return nullptr;
      fit = std::max(fit, harmfitworksize(ccord));
    }
    mem->na = nameminitializefft(lwin, N);
    if (!mem->na) return nullptr;
    mem->fit.assign(fit, 0.0);
    return mem;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int ccmemdestroy(ccmemptr mem) {
  if (mem) {
    mem->ha = hamemdestroy(std::move(mem->ha));
    mem->na = namemdestroy(std::move(mem->na));
  }
  return 0;
}

uint64_t getccsize(uint32_t nframes, uint32_t ccord) {
  return static_cast<uint64_t>(nframes) * (ccord + 1ull);
}

int getnumframes(uint32_t n, double lframe, uint32_t first) {
  return getnumanalysisframes(n, lframe, first);
}

namespace {

// The spectral conversion of the call: by the warping matrix when it could be made.
void convert(double* scratch, uint32_t N, uint32_t nin, double* frame, uint32_t ccord, double alpha,
             ccmem* mem) {
  if (!mem->warp.empty() && nin < mem->warpcols)
    logspec2ccmatrix(scratch, N, nin, frame, ccord, mem->warp.data(), mem->warpcols);
  else
    logspec2cc(scratch, N, nin, frame, ccord, alpha, mem->fit.data());
}

// The unvoiced path of every method: 25 ms noise spectrum, then the spectral conversion.
int noisepath(const double* x, uint32_t n, double fs, uint32_t pos, uint32_t N, double* scratch,
              uint32_t ccord, double* frame, double alpha, ccmem* mem) {
  getnoiselogspectrum(x, n, fs, pos, N, scratch, mem->na.get());
  convert(scratch, N, N / 2, frame, ccord, alpha, mem);
  return 0;
}

// Methods 1 and 2: harmonic amplitudes (and, for the quasi-harmonic model, measured
// frequencies) fitted with the regularised discrete cepstrum.
int harmonicrdc(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N,
                double* scratch, uint32_t ccord, double* frame, double alpha, ccmem* mem,
                bool quasi) {
  if (voiced(f0)) {
    const uint32_t K = quasi ? sqhastableharms(fs, f0) : hanoharms(fs, fs, f0);
    double* amps = scratch;
    double* freqs = quasi ? scratch + N : nullptr;
    const int fit = quasi
                        ? getsqharmonics(x, n, fs, pos, f0, K, amps, nullptr, freqs, mem->ha.get())
                        : getharmonics(x, n, fs, pos, f0, K, amps, nullptr, mem->ha.get());
    if (fit == 0) {
      // Log amplitudes in envelope units. A harmonic of exactly zero amplitude has no
      // logarithm; it takes the lowest level among the others rather than -inf.
      const double scale = 0.5 / std::sqrt(f0);
      double lowest = std::numeric_limits<double>::infinity();
      for (uint32_t i = 0; i < K; ++i) {
        amps[i] =
            amps[i] > 0.0 ? std::log(amps[i] * scale) : std::numeric_limits<double>::quiet_NaN();
        if (amps[i] < lowest) lowest = amps[i];
      }
      for (uint32_t i = 0; i < K; ++i)
        if (std::isnan(amps[i])) amps[i] = lowest;
      // Above a few kilohertz the harmonics of speech are noise, and the amplitude fitted at
      // such a harmonic's frequency varies as a Rayleigh variable: its logarithm lies on
      // average gamma/2 below the log of its root-mean-square (2.51 dB of power), and the
      // envelope fitted to the logs as far below the noise's level, which the synthesis
      // then makes (at 48 kHz, 3 to 3.9 dB short at 8-19 kHz in voiced frames, 2.5 dB of it
      // from here). At 32 kHz and above the level is restored, in full from 8 kHz and by a
      // linear ramp from 4 kHz, where voicing has mostly given way to noise; below 32 kHz
      // the fit is left as it was.
      if (fs >= kNoiseLevelRate)
        for (uint32_t i = 0; i < K; ++i) {
          const double f = freqs ? freqs[i] : (i + 1.0) * f0;
          amps[i] += kHalfEulerGamma * std::clamp((f - kNoiseFrom) / (kNoiseAt - kNoiseFrom), 0.0, 1.0);
        }
      if (harmfit2cc(amps, K, f0, freqs, fs, alpha, ccord, frame, mem->fit.data()) == 0) return 0;
    }
  }
  return noisepath(x, n, fs, pos, N, scratch, ccord, frame, alpha, mem);
}

}  // namespace

int getharmmcep(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N,
                double* scratch, uint32_t ccord, double* frame, double alpha, ccmem* mem) {
  if (voiced(f0) && getlogspectrumfromharms(x, n, fs, pos, f0, static_cast<int>(N), scratch,
                                            mem->ha.get(), 0) == 0) {
    convert(scratch, N, N / 2, frame, ccord, alpha, mem);
    return 0;
  }
  return noisepath(x, n, fs, pos, N, scratch, ccord, frame, alpha, mem);
}

int getharmrdc(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N,
               double* scratch, uint32_t ccord, double* frame, double alpha, ccmem* mem) {
  return harmonicrdc(x, n, fs, pos, f0, N, scratch, ccord, frame, alpha, mem, false);
}

int getqharmrdc(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N,
                double* scratch, uint32_t ccord, double* frame, double alpha, ccmem* mem) {
  return harmonicrdc(x, n, fs, pos, f0, N, scratch, ccord, frame, alpha, mem, true);
}

int getwwcmcep(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N,
               double* scratch, uint32_t ccord, double* frame, double alpha, ccmem* mem) {
  const double f = voiced(f0) ? f0 : 0.0;
  getsignallogspectrum(x, n, fs, pos, f, N, scratch, mem->na.get());
  // Liftering: quefrencies above two thirds of the pitch period carry the harmonic ripple.
  uint32_t order = N / 2;
  if (f > 0.0) order = std::min<uint32_t>(order, static_cast<uint32_t>(std::floor(fs / (1.5 * f))));
  convert(scratch, N, order, frame, ccord, alpha, mem);
  return 0;
}

int getseemcep(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N,
               double* scratch, uint32_t ccord, double* frame, double alpha, ccmem* mem) {
  getseevoclogspectrum(x, n, fs, pos, voiced(f0) ? f0 : 0.0, N, scratch, mem->na.get());
  convert(scratch, N, N / 2, frame, ccord, alpha, mem);
  return 0;
}

int waveform2cc(const double* x, uint32_t n, double fs, double lframe, uint32_t first,
                uint32_t nframes, const double* f0, uint32_t ccord, double* out, double alpha,
                uint8_t method, const cancelflag* cancel, ccworkspace* keep) {
  if (nframes == 0) return 0;
  if (!(alpha < 1.0 && alpha > -1.0) || !(fs > 0.0) || !(lframe > 0.0) || first >= n ||
      framecentre(first, nframes - 1, lframe) >= n)
    return -1;
  double f0low = kSizingF0;
  for (uint32_t i = 0; i < nframes; ++i)
    if (voiced(f0[i]) && f0[i] < f0low) f0low = f0[i];
  const uint32_t lna = naframesize(fs);
  const uint32_t l3 = getwinlengthnperiodsodd(3.0, f0low, fs);
  uint32_t nfs = 512;
  while (nfs < 1u << 30 && fs > 8000.0 * (nfs / 512)) nfs *= 2;
  const uint32_t N = std::max(nfs, getwinlengthceilpot2(std::max(l3, lna)));
  ccworkspace local;
  ccworkspace& ws = keep ? *keep : local;
  if (!ws.mem || ws.fs != fs || ws.f0low != f0low || ws.N != N || ws.ccord != ccord ||
      ws.method != method || ws.alpha != alpha) {
    ws.mem = ccmeminitialize(fs, f0low, lna, N, method, ccord);
    if (!ws.mem) return -1;
    ws.fs = fs, ws.f0low = f0low, ws.N = N, ws.ccord = ccord, ws.method = method,
    ws.alpha = alpha;
    // The warping as a matrix of (ccord+1) x (N/2+1), made once: each conversion is then a
    // product that runs in vector lanes instead of the recursion's chain of dependent
    // steps. Above a million entries (8 MB; the defaults need 20,520) or without the
    // memory for it, the recursion serves.
    const uint32_t warpcols = N / 2 + 1;
    const size_t entries = (static_cast<size_t>(ccord) + 1) * warpcols;
    if (entries <= (size_t{1} << 20)) {
      try {
        ws.mem->warp.resize(entries);
        std::vector<double> work(2 * (static_cast<size_t>(ccord) + 1));
        ccwarpmatrix(N / 2, ccord, alpha, ws.mem->warp.data(), work.data());
        ws.mem->warpcols = warpcols;
      } catch (const std::bad_alloc&) {
        ws.mem->warp = std::vector<double>();
      }
    }
    try {
      ws.scratch.resize(2 * static_cast<size_t>(N));
    } catch (const std::bad_alloc&) {
      ws.mem.reset();
      return -1;
    }
  }
  double* scratch = ws.scratch.data();
  ccmem* mem = ws.mem.get();
  const size_t cols = static_cast<size_t>(ccord) + 1;
  for (uint32_t i = 0; i < nframes; ++i) {
    if (cancelled(cancel)) return kCancelled;
    const uint32_t pos = static_cast<uint32_t>(framecentre(first, i, lframe));
    double* frame = out + i * cols;
    switch (method) {
      case 1:
        getharmrdc(x, n, fs, pos, f0[i], N, scratch, ccord, frame, alpha, mem);
        break;
      case 2:
        getqharmrdc(x, n, fs, pos, f0[i], N, scratch, ccord, frame, alpha, mem);
        break;
      case 3:
        getwwcmcep(x, n, fs, pos, f0[i], N, scratch, ccord, frame, alpha, mem);
        break;
      case 4:
        getseemcep(x, n, fs, pos, f0[i], N, scratch, ccord, frame, alpha, mem);
        break;
      default:
        getharmmcep(x, n, fs, pos, f0[i], N, scratch, ccord, frame, alpha, mem);
        break;
    }
  }
  if (!keep) ccmemdestroy(std::move(local.mem));
  return 0;
}

}  // namespace zub
