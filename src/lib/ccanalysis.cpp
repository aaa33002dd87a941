/*
 * Turns a waveform into one row of ccord + 1 frequency-warped cepstral coefficients per frame.
 * waveform2cc checks its arguments, sizes the FFT and workspaces from the lowest voiced f0, then
 * hands each frame to the routine that method selects. Some routines put a log spectrum in scratch
 * and convert it with logspec2cc, which ends in ccwarp; others fit coefficients directly to
 * harmonic log amplitudes with harmfit2cc. All of them overwrite the same scratch buffer and the
 * workspaces in ccmem, so ccmeminitialize must succeed first and a ccmem serves one frame at a
 * time.
 */
#include "ccanalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "dft.h"
#include "matvect.h"
#include "windowing.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSizingF0 = 60.0;  // Hz: FFT and workspaces hold at least this low an f0

// NaN already fails the comparison; isfinite is needed to turn away +infinity.
bool voiced(double f0) { return f0 >= kCcMinF0 && std::isfinite(f0); }

}  // namespace

// Phase of the first-order all-pass, in radians. atan2 keeps the quadrant, so angles past pi/2
// come out right: alpha = 0.5, omega = pi/2 gives atan2(0.75, -1), about 2.50. With alpha = 0 an
// omega between 0 and pi is returned unchanged.
double fwarp(double omega, double alpha) {
  return std::atan2((1 - alpha * alpha) * std::sin(omega), (1 + alpha * alpha) * std::cos(omega) - 2 * alpha);
}

// nin and nout are highest orders, not counts: in holds nin + 1 values, out and work nout + 1
// each. in must not overlap out or work, since both are written while input is still being read.
int ccwarp(const double* in, uint32_t nin, double* out, uint32_t nout, double alpha, double* work) {
  // Written as a negation so that a NaN alpha is rejected too.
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
    // Q[j - 1] is the value just computed in this pass while P is the previous pass, so j must
    // ascend. For in = {1, 2}, nout = 1, alpha = 0.5 the passes give {2, 0}, then {1 + 0.5 * 2,
    // 0.75 * 2} = {2, 1.5}.
    for (uint32_t j = 2; j <= nout; ++j) Q[j] = P[j - 1] + alpha * (P[j] - Q[j - 1]);
    std::swap(P, Q);
  }
  // The buffers swap nin + 1 times, so for even nin the result ends up in work.
  if (P != out) std::copy(P, P + nout + 1, out);
  return 0;
}

int ccmatrixcreate(uint32_t ccord, uint32_t rows, double f0, const double* freqs, double fs, double alpha,
                   double* cosm, double* sinm) {
  if (!cosm) return -1;
  // With freqs the rows follow those frequencies in Hz and f0 is ignored; without, row i stands
  // for harmonic i + 1 of f0.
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
      // Rotates (cos, sin) of (k - 1) beta on by beta, sparing a trigonometric call per order. nm
      // is kept apart because the sine update still needs the old m.
      const double nm = m * c - s * d;
      s = m * d + s * c;
      m = nm;
      cr[k] = 2.0 * m;
      if (sr) sr[k] = -2.0 * s;
    }
  }
  return 0;
}

// Destroys the N-point log spectrum in scratch, whose second N values serve as the imaginary part.
// An nin below N/2 drops the higher quefrencies.
int logspec2cc(double* scratch, uint32_t N, uint32_t nin, double* frame, uint32_t ccord, double alpha,
               double* work) {
  double* re = scratch;
  double* im = scratch + N;
  for (uint32_t j = 0; j < N; ++j) {
    re[j] /= N;
    im[j] = 0.0;
  }
  ifftr(static_cast<int>(N), re, im);
  // Symmetric real cepstrum -> half a causal one (c0 and the Nyquist term halved).
  re[N / 2] /= 2;
  re[0] /= 2;
  if (ccwarp(re, nin, frame, ccord, alpha, work) != 0) return -1;
  // Undoes the halving of order 0, which had to last through the warping because warping mixes
  // higher orders into c0.
  frame[0] *= 2;
  return 0;
}

int harmfit2cc(const double* logamps, uint32_t n, double f0, const double* freqs, double fs, double alpha,
               uint32_t ccord, double* frame, double* work) {
  const uint32_t cols = ccord + 1;
  double* M = work;
  // work holds the n x cols basis first and the solver's own space after it; ccmeminitialize sizes
  // fit to this layout.
  double* lswork = work + static_cast<size_t>(n) * cols;
  ccmatrixcreate(ccord, n, f0, freqs, fs, alpha, M, nullptr);
  if (solveleastsquares(M, logamps, frame, n, cols, 1, lswork, 1) != 0) return -1;
  for (uint32_t k = 0; k <= ccord; ++k)
    if (!std::isfinite(frame[k])) return -1;
  return 0;
}

ccmemptr ccmeminitialize(double fs, double f0low, uint32_t lwin, uint32_t N, uint8_t method, uint32_t ccord) {
  try {
    auto mem = std::make_unique<ccmem>();
    const size_t cols = static_cast<size_t>(ccord) + 1;
    size_t fit = cols;  // the warping recursion's second buffer
    // Methods 3 and 4 never touch ha, so it stays null for them.
    if (method != 3 && method != 4) {
      mem->ha = method == 0 || method == 1 ? hameminitialize(fs, fs, f0low) : qhameminitialize(fs, fs, f0low);
      if (!mem->ha) return nullptr;
      // The harmonic count is taken at f0low, so no frame analysed with this ccmem may have a
      // lower voiced f0.
      const size_t nmax = hanoharms(fs, fs, f0low);
      fit = std::max(fit, nmax * cols + cols * (2 * cols + 1));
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

// 1ull widens the sum before it is made, so the largest ccord does not wrap to zero.
uint64_t getccsize(uint32_t nframes, uint32_t ccord) { return static_cast<uint64_t>(nframes) * (ccord + 1ull); }

int getnumframes(uint32_t n, uint32_t lframe, uint32_t first) { return getnumanalysisframes(n, lframe, first); }

namespace {

// The unvoiced path of every method: 25 ms noise spectrum, then the spectral conversion.
int noisepath(const double* x, uint32_t n, double fs, uint32_t pos, uint32_t N, double* scratch, uint32_t ccord,
              double* frame, double alpha, ccmem* mem) {
  getnoiselogspectrum(x, n, fs, pos, N, scratch, mem->na.get());
  logspec2cc(scratch, N, N / 2, frame, ccord, alpha, mem->fit.data());
  return 0;
}

// Methods 1 and 2: harmonic amplitudes (and, for the quasi-harmonic model, measured
// frequencies) fitted with the regularised discrete cepstrum.
int harmonicrdc(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N, double* scratch,
                uint32_t ccord, double* frame, double alpha, ccmem* mem, bool quasi) {
  if (voiced(f0)) {
    const uint32_t K = hanoharms(fs, fs, f0);
    double* amps = scratch;
    // Amplitudes and frequencies share scratch, one half of N values each. A null freqs makes
    // harmfit2cc assume exact multiples of f0.
    double* freqs = quasi ? scratch + N : nullptr;
    const int fit = quasi ? getsqharmonics(x, n, fs, pos, f0, K, amps, nullptr, freqs, mem->ha.get())
                          : getharmonics(x, n, fs, pos, f0, K, amps, nullptr, mem->ha.get());
    if (fit == 0) {
      // Log amplitudes in envelope units. A harmonic of exactly zero amplitude has no
      // logarithm; it takes the lowest level among the others rather than -inf.
      const double scale = 0.5 / std::sqrt(f0);
      double lowest = std::numeric_limits<double>::infinity();
      for (uint32_t i = 0; i < K; ++i) {
        // NaN marks the missing levels: it fails the comparison below, so it cannot become the
        // lowest. If all K are missing, lowest stays +infinity and fills every entry.
        amps[i] = amps[i] > 0.0 ? std::log(amps[i] * scale) : std::numeric_limits<double>::quiet_NaN();
        if (amps[i] < lowest) lowest = amps[i];
      }
      for (uint32_t i = 0; i < K; ++i)
        if (std::isnan(amps[i])) amps[i] = lowest;
      if (harmfit2cc(amps, K, f0, freqs, fs, alpha, ccord, frame, mem->fit.data()) == 0) return 0;
    }
  }
  // Reached by unvoiced frames and also when the harmonic analysis or the fit fails; frame is
  // rewritten in full.
  return noisepath(x, n, fs, pos, N, scratch, ccord, frame, alpha, mem);
}

}  // namespace

int getharmmcep(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N, double* scratch,
                uint32_t ccord, double* frame, double alpha, ccmem* mem) {
  if (voiced(f0) && getlogspectrumfromharms(x, n, fs, pos, f0, static_cast<int>(N), scratch, mem->ha.get(), 0) == 0) {
    logspec2cc(scratch, N, N / 2, frame, ccord, alpha, mem->fit.data());
    return 0;
  }
  return noisepath(x, n, fs, pos, N, scratch, ccord, frame, alpha, mem);
}

int getharmrdc(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N, double* scratch,
               uint32_t ccord, double* frame, double alpha, ccmem* mem) {
  return harmonicrdc(x, n, fs, pos, f0, N, scratch, ccord, frame, alpha, mem, false);
}

int getqharmrdc(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N, double* scratch,
                uint32_t ccord, double* frame, double alpha, ccmem* mem) {
  return harmonicrdc(x, n, fs, pos, f0, N, scratch, ccord, frame, alpha, mem, true);
}

int getwwcmcep(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N, double* scratch,
               uint32_t ccord, double* frame, double alpha, ccmem* mem) {
  // Unvoiced frames do not go through noisepath here; they are passed on as f0 = 0 and keep the
  // full order N/2.
  const double f = voiced(f0) ? f0 : 0.0;
  getsignallogspectrum(x, n, fs, pos, f, N, scratch, mem->na.get());
  // Liftering: quefrencies above two thirds of the pitch period carry the harmonic ripple.
  uint32_t order = N / 2;
  // At fs = 16000 and f0 = 100 the period is 160 samples and the order floor(16000 / 150) = 106.
  if (f > 0.0) order = std::min<uint32_t>(order, static_cast<uint32_t>(std::floor(fs / (1.5 * f))));
  logspec2cc(scratch, N, order, frame, ccord, alpha, mem->fit.data());
  return 0;
}

int getseemcep(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N, double* scratch,
               uint32_t ccord, double* frame, double alpha, ccmem* mem) {
  getseevoclogspectrum(x, n, fs, pos, voiced(f0) ? f0 : 0.0, N, scratch, mem->na.get());
  logspec2cc(scratch, N, N / 2, frame, ccord, alpha, mem->fit.data());
  return 0;
}

int waveform2cc(const double* x, uint32_t n, double fs, uint32_t lframe, uint32_t first, uint32_t nframes,
                const double* f0, uint32_t ccord, double* out, double alpha, uint8_t method) {
  if (nframes == 0) return 0;
  // The last frame centre must lie inside the signal: with first = 0, lframe = 80, n = 1000, 13
  // frames pass (960) and 14 fail (1040). The 64-bit sum also guarantees that the 32-bit pos in
  // the frame loop cannot wrap.
  if (!(alpha < 1.0 && alpha > -1.0) || !(fs > 0.0) || lframe == 0 || first >= n ||
      static_cast<uint64_t>(first) + static_cast<uint64_t>(nframes - 1) * lframe >= n)
    return -1;
  // Voiced values can only lower this: f0s of 120 and 50 give 50, a lone 200 leaves 60.
  double f0low = kSizingF0;
  for (uint32_t i = 0; i < nframes; ++i)
    if (voiced(f0[i]) && f0[i] < f0low) f0low = f0[i];
  const uint32_t lna = naframesize(fs);
  const uint32_t l3 = getwinlengthnperiodsodd(3.0, f0low, fs);
  // Doubles with the sampling rate: 512 up to 8 kHz, 1024 at 16 kHz, 4096 at 44.1 kHz.
  uint32_t nfs = 512;
  while (nfs < 1u << 30 && fs > 8000.0 * (nfs / 512)) nfs *= 2;
  // N must also hold the longer of the noise window and three periods of f0low.
  const uint32_t N = std::max(nfs, getwinlengthceilpot2(std::max(l3, lna)));
  ccmemptr mem = ccmeminitialize(fs, f0low, lna, N, method, ccord);
  if (!mem) return -1;
  std::vector<double> scratch;
  try {
    scratch.resize(2 * static_cast<size_t>(N));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const size_t cols = static_cast<size_t>(ccord) + 1;
  for (uint32_t i = 0; i < nframes; ++i) {
    const uint32_t pos = first + i * lframe;
    double* frame = out + i * cols;
    switch (method) {
      case 1: getharmrdc(x, n, fs, pos, f0[i], N, scratch.data(), ccord, frame, alpha, mem.get()); break;
      case 2: getqharmrdc(x, n, fs, pos, f0[i], N, scratch.data(), ccord, frame, alpha, mem.get()); break;
      case 3: getwwcmcep(x, n, fs, pos, f0[i], N, scratch.data(), ccord, frame, alpha, mem.get()); break;
      case 4: getseemcep(x, n, fs, pos, f0[i], N, scratch.data(), ccord, frame, alpha, mem.get()); break;
      // Method 0 and any value above 4 land here.
      default: getharmmcep(x, n, fs, pos, f0[i], N, scratch.data(), ccord, frame, alpha, mem.get()); break;
    }
  }
  ccmemdestroy(std::move(mem));
  return 0;
}
