#include "spectralanalysis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

#include "dft.h"
#include "simdclones.h"
#include "windowing.h"

namespace zub {

namespace {

constexpr double kDbToNeper = 0.1151292546497023;  // ln(10)/20: 10^(dB/20) = exp(dB*k)

}  // namespace

namespace {

// Steps 1-3 of fftfilter: the real response actually applied, hre [N], already divided by
// N (which undoes the unscaled inverse transform of the design); him [N] is scratch.
void designfilter(double fs, int N, const double* freqs, const double* gains, double* hre,
                  double* him) {
  const size_t nn = static_cast<size_t>(N);
  // Sampled response, linear in dB between breakpoints. The bin frequency grows by
  // repeated addition, exactly as the breakpoint search walks.
  const double df = fs / N;
  size_t seg = 1;
  double slope = (gains[1] - gains[0]) / (freqs[1] - freqs[0]);
  double intercept = gains[0] - freqs[0] * slope;
  double phi = 0.0;
  for (size_t k = 0; k <= nn / 2; ++k) {
    while (phi > freqs[seg]) {
      ++seg;
      slope = (gains[seg] - gains[seg - 1]) / (freqs[seg] - freqs[seg - 1]);
      intercept = gains[seg - 1] - freqs[seg - 1] * slope;
    }
    hre[k] = std::exp((slope * phi + intercept) * kDbToNeper);
    phi += df;
  }
  for (size_t l = 1; l < nn / 2; ++l) hre[nn - l] = hre[l];
  for (size_t l = 0; l < nn; ++l) him[l] = 0.0;
  ifftr(N, hre, him);

  // Taper to N/2 + 1 taps with a Hamming half-window on each side.
  const size_t quarter = nn / 4;
  const double cs = std::cos(std::numbers::pi / quarter), sn = std::sin(std::numbers::pi / quarter);
  double pre = 1.0, pim = 0.0;
  for (size_t l = 1; l <= quarter; ++l) {
    const double nre = pre * cs - pim * sn;
    pim = pre * sn + pim * cs;
    pre = nre;
    const double w = 0.54 + 0.46 * pre;
    hre[l] *= w;
    hre[nn - l] *= w;
  }
  for (size_t l = quarter + 1; l < 3 * quarter; ++l) hre[l] = 0.0;
  for (size_t l = 0; l < nn; ++l) him[l] = 0.0;
  fftr(N, hre, him);
  const double invn = 1.0 / N;
  for (size_t k = 0; k < nn; ++k) {
    hre[k] *= invn;  // undoes the unscaled inverse transform of the design
    him[k] = 0.0;
  }
}

}  // namespace

int fftfilter(const double* in, double* out, uint32_t n, double fs, int N, const double* freqs,
              const double* gains, const cancelflag* cancel) {
  const size_t nn = static_cast<size_t>(N);
  std::vector<double> work;
  try {
    work.assign(4 * nn, 0.0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // Response (re, im), N doubles each, and the block buffer (2N).
  double* hre = work.data();
  double* him = hre + nn;
  double* bre = him + nn;
  designfilter(fs, N, freqs, gains, hre, him);
  const size_t quarter = nn / 4;
  const double invn = 1.0 / N;

  // Block convolution; carry holds the causal tail of the previous block (N/4 values),
  // kept in the unused imaginary half of the response buffer.
  double* carry = him;
  const size_t half = nn / 2;
  // The blocks are real and the response real and even, so each block goes through the
  // real-signal transforms: bins 0..N/2, interleaved.
  for (size_t t = 0; t < n; t += half) {
    if (cancelled(cancel)) return kCancelled;
    for (size_t j = 0; j < half; ++j) bre[j] = t + j < n ? in[t + j] : 0.0;
    for (size_t j = half; j < nn; ++j) bre[j] = 0.0;
    realfft(N, bre);
    for (size_t k = 0; k <= half; ++k) {
      bre[2 * k] *= hre[k];
      bre[2 * k + 1] *= hre[k];
    }
    irealfft(N, bre);
    if (t > 0) {
      for (size_t j = 3 * quarter; j < nn; ++j) out[t - nn + j] += bre[j];
    }
    for (size_t u = 0; u < quarter && t + u < n; ++u) {
      out[t + u] = bre[u] + carry[u];
      carry[u] = bre[half + u];
    }
    for (size_t v = quarter; v < half && t + v < n; ++v) out[t + v] = bre[v];
  }
  for (uint32_t i = 0; i < n; ++i) out[i] *= invn;
  return 0;
}

bool fftfilterstream::open(double fs, int N, const double* freqs, const double* gains) {
  if (N < 4 || (N & (N - 1)) != 0) return false;
  const size_t nn = static_cast<size_t>(N);
  try {
    response_.assign(nn, 0.0);
    block_.assign(2 * nn, 0.0);
    carry_.assign(nn / 4, 0.0);
    pending_.assign(nn / 4, 0.0);
    input_.clear();
    input_.reserve(nn / 2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  designfilter(fs, N, freqs, gains, response_.data(), block_.data());
  N_ = N;
  start_ = 0;
  return true;
}

void fftfilterstream::push(const double* in, size_t count, std::vector<double>& out) {
  const size_t half = static_cast<size_t>(N_) / 2;
  for (size_t i = 0; i < count;) {
    const size_t take = std::min(count - i, half - input_.size());
    input_.insert(input_.end(), in + i, in + i + take);
    i += take;
    if (input_.size() == half) {
      block(half, out);
      input_.clear();
    }
  }
}

void fftfilterstream::finish(std::vector<double>& out) {
  const size_t quarter = static_cast<size_t>(N_) / 4;
  size_t valid = static_cast<size_t>(N_) / 2;  // of the last block's samples [q, N/2)
  if (!input_.empty()) {
    valid = input_.size();
    block(valid, out);
    input_.clear();
  }
  // The last block's samples from N/4 on: no later block adds to them.
  if (start_ > 0)
    for (size_t v = quarter; v < valid; ++v) out.push_back(pending_[v - quarter] * (1.0 / N_));
}

void fftfilterstream::block(size_t valid, std::vector<double>& out) {
  // fftfilter's step on the block at start_, valid samples of it within the signal.
  const size_t nn = static_cast<size_t>(N_), half = nn / 2, quarter = nn / 4;
  const double invn = 1.0 / N_;
  double* bre = block_.data();
  for (size_t j = 0; j < half; ++j) bre[j] = j < valid ? input_[j] : 0.0;
  for (size_t j = half; j < nn; ++j) bre[j] = 0.0;
  realfft(N_, bre);
  for (size_t k = 0; k <= half; ++k) {
    bre[2 * k] *= response_[k];
    bre[2 * k + 1] *= response_[k];
  }
  irealfft(N_, bre);
  if (start_ > 0) {
    // The previous block's last quarter is complete: its anti-causal part from this one.
    for (size_t j = 3 * quarter; j < nn; ++j) pending_[j - 3 * quarter] += bre[j];
    for (size_t u = 0; u < quarter; ++u) out.push_back(pending_[u] * invn);
  }
  for (size_t u = 0; u < quarter && u < valid; ++u) {
    out.push_back((bre[u] + carry_[u]) * invn);
    carry_[u] = bre[half + u];
  }
  for (size_t v = quarter; v < half; ++v) pending_[v - quarter] = bre[v];
  start_ += half;
}

// --- Noise-analysis workspace ---------------------------------------------------------------

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// Power floor per window sample before the logarithm: the double just above 1e-10.
constexpr double kPowerFloor = 1.0000000000000002e-10;

// Valid window positions j0 <= j < j1 of an L-point window (half length h) centred on
// pos in a signal of n samples.
struct Span {
  uint32_t j0, j1;
};
Span validspan(uint32_t n, uint32_t pos, uint32_t L) {
  const uint32_t h = (L - 1) / 2;
  const uint32_t j0 = pos < h ? h - pos : 0;
  const uint64_t right = static_cast<uint64_t>(n) - pos + h;
  return {j0, static_cast<uint32_t>(std::min<uint64_t>(L, right))};
}

double spanmean(const double* x, uint32_t pos, uint32_t L, Span s) {
  const uint32_t h = (L - 1) / 2;
  double sum = 0.0;
  for (uint32_t j = s.j0; j < s.j1; ++j) sum += x[pos + j - h];
  return sum / L;  // the full window length, also where the window overhangs
}

// B = |sum (x - m) e^{j theta (j - j0)}| / L over the valid positions: half the amplitude
// of the component at f0, by a rotating phasor.
double fundamentalstrength(const double* x, uint32_t pos, uint32_t L, Span s, double mean,
                           double theta) {
  const uint32_t h = (L - 1) / 2;
  const double ct = std::cos(theta), st = std::sin(theta);
  double pr = 1.0, pi = 0.0, re = 0.0, im = 0.0;
  for (uint32_t j = s.j0; j < s.j1; ++j) {
    const double v = x[pos + j - h] - mean;
    re += v * pr;
    im += v * pi;
    const double npr = pr * ct - pi * st;
    pi = pr * st + pi * ct;
    pr = npr;
  }
  return std::sqrt(re * re + im * im) / L;
}

// Window length for `periods` of f0, or 0 when f0 cannot give a usable window in N.
uint32_t pitchwindow(double periods, double f0, double fs, uint32_t N) {
  if (!(f0 > 0.0) || !std::isfinite(f0)) return 0;
  const uint32_t L = getwinlengthnperiodsodd(periods, f0, fs);
  return L >= 3 && L <= N ? L : 0;
}

// Forward FFT of the real frame [N] into bins [N+2] (0..N/2, interleaved), by the
// real-signal transform at half the length.
ZUB_SIMD_CLONES void transformreal(const double* frame, double* bins, uint32_t N) {
  std::copy(frame, frame + N, bins);
  realfft(static_cast<int>(N), bins);
}

inline double binpower(const double* bins, uint32_t k) {
  return bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
}

// Hann window scaled to a sum of L, w[i] = (0.5 - 0.5 cos(2 pi i/(L-1))) 2L/(L-1), and
// the sine of the same angle, advanced by rotation from one cos/sin pair.
struct HannWalker {
  double c = 1.0, s = 0.0, ct, st, scale;
  explicit HannWalker(uint32_t L)
      : ct(std::cos(kTwoPi / (L - 1))), st(std::sin(kTwoPi / (L - 1))), scale(2.0 * L / (L - 1)) {}
  double hann() const { return (0.5 - 0.5 * c) * scale; }
  double sine() const { return s; }
  void next() {
    const double nc = c * ct - s * st;
    s = c * st + s * ct;
    c = nc;
  }
};

}  // namespace

uint32_t naframesize(double fs) {
  return getwinlengthdurodd(0.025, fs);
}

namemptr nameminitialize(uint32_t L, uint32_t scratch) {
  try {
    auto mem = std::make_unique<namem>();
    mem->lwin = L;
    mem->nwork = scratch;
    mem->block.assign(static_cast<size_t>(L) + scratch, 0.0);
    mem->win = mem->block.data();
    mem->work = mem->win + L;
    winhamming(mem->win, L, 1);
    return mem;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namemptr nameminitializefft(uint32_t L, uint32_t N) {
  return nameminitialize(L, N + 2);  // the bins 0..N/2 of a real-signal transform
}
namemptr nameminitializelpc(uint32_t L, uint32_t p) {
  return nameminitialize(L, L + 2 * p + 2);
}
namemptr namemdestroy(namemptr mem) {
  mem.reset();
  return nullptr;
}

// --- Log spectra -------------------------------------------------------------------------------

ZUB_SIMD_CLONES int getnoiselogspectrum(const double* x, uint32_t n, double fs, uint32_t pos,
                                        uint32_t N, double* out, namem* mem) {
  const uint32_t L = mem->lwin;
  const uint32_t h = (L - 1) / 2;
  const Span s = validspan(n, pos, L);
  const double mean = spanmean(x, pos, L, s);
  // Zeros where the window does not reach into the signal and beyond it, written once.
  std::fill(out, out + s.j0, 0.0);
  for (uint32_t j = s.j0; j < s.j1; ++j) out[j] = (x[pos + j - h] - mean) * mem->win[j];
  std::fill(out + s.j1, out + N, 0.0);
  double* bins = mem->work;
  transformreal(out, bins, N);
  const double floor = L * kPowerFloor;
  for (uint32_t k = 1; k < N / 2; ++k) {
    const double p = std::max(binpower(bins, k), floor);
    out[k] = 0.5 * std::log(p / (L * fs));
  }
  for (uint32_t k = 1; k < N / 2; ++k) out[N - k] = out[k];
  out[0] = out[1];
  out[N / 2] = out[N / 2 - 1];
  return 0;
}

namespace {

// The frame of a pitch-adaptive estimator: an L-point window of `periods` periods of f0,
// its valid positions, and the offset removed from each sample (the mean less B, half the
// amplitude at f0, so that the region below f0 is filled at the fundamental's level).
// L = 0 when f0 gives no usable window: the caller takes the noise estimator instead.
struct PitchFrame {
  uint32_t L = 0, h = 0;
  Span span{0, 0};
  double offset = 0.0;
};

PitchFrame pitchadaptiveframe(const double* x, uint32_t n, double fs, uint32_t pos, double f0,
                              uint32_t N, double periods) {
  PitchFrame f;
  f.L = pitchwindow(periods, f0, fs, N);
  if (f.L == 0) return f;
  f.h = (f.L - 1) / 2;
  f.span = validspan(n, pos, f.L);
  const double mean = spanmean(x, pos, f.L, f.span);
  f.offset = mean - fundamentalstrength(x, pos, f.L, f.span, mean, kTwoPi * f0 / fs);
  return f;
}

}  // namespace

int getsignallogspectrum(const double* x, uint32_t n, double fs, uint32_t pos, double f0,
                         uint32_t N, double* out, namem* mem) {
  const PitchFrame f = pitchadaptiveframe(x, n, fs, pos, f0, N, 2.0);
  if (f.L == 0) return getnoiselogspectrum(x, n, fs, pos, N, out, mem);
  double* first = out;
  double* second = out + N;
  for (uint32_t j = 0; j < N; ++j) first[j] = second[j] = 0.0;
  HannWalker w(f.L);
  for (uint32_t j = 0; j < f.span.j1; ++j, w.next()) {
    if (j < f.span.j0) continue;
    const double v = x[pos + j - f.h] - f.offset;
    first[j] = w.hann() * v;
    second[j] = -w.hann() * w.sine() * v;  // the complementary window
  }
  double* bins = mem->work;
  transformreal(first, bins, N);
  for (uint32_t k = 0; k <= N / 2; ++k) first[k] = binpower(bins, k);
  transformreal(second, bins, N);
  const double floor = f.L * kPowerFloor;
  const double norm = f0 * static_cast<double>(f.L) * f.L;
  for (uint32_t k = 1; k < N / 2; ++k) {
    const double p = std::max(first[k] + binpower(bins, k), floor);
    first[k] = 0.5 * std::log(p / norm);
  }
  for (uint32_t k = 1; k < N / 2; ++k) first[N - k] = first[k];
  first[0] = first[1];
  first[N / 2] = first[N / 2 - 1];
  return 0;
}

namespace {

// Largest value of v over [lo, hi], lowest index on ties.
uint32_t argmaxrange(const double* v, uint32_t lo, uint32_t hi) {
  uint32_t best = lo;
  for (uint32_t k = lo + 1; k <= hi; ++k)
    if (v[k] > v[best]) best = k;
  return best;
}

void drawline(double* v, uint32_t from, uint32_t to) {
  const double slope = (v[to] - v[from]) / (to - from);
  for (uint32_t k = from + 1; k < to; ++k) v[k] = v[from] + (k - from) * slope;
}

}  // namespace

int getseevoclogspectrum(const double* x, uint32_t n, double fs, uint32_t pos, double f0,
                         uint32_t N, double* out, namem* mem) {
  const PitchFrame f = pitchadaptiveframe(x, n, fs, pos, f0, N, 3.0);
  if (f.L == 0) return getnoiselogspectrum(x, n, fs, pos, N, out, mem);
  for (uint32_t j = 0; j < N; ++j) out[j] = 0.0;
  HannWalker w(f.L);
  for (uint32_t j = 0; j < f.span.j1; ++j, w.next())
    if (j >= f.span.j0) out[j] = w.hann() * (x[pos + j - f.h] - f.offset);
  double* bins = mem->work;
  transformreal(out, bins, N);
  const double floor = f.L * kPowerFloor;
  const double norm = f0 * static_cast<double>(f.L) * f.L;
  for (uint32_t k = 0; k <= N / 2; ++k)
    out[k] = 0.5 * std::log(std::max(binpower(bins, k), floor) / norm);

  // SEEVOC: one anchor per harmonic interval, b bins per harmonic. Below one bin per
  // harmonic the search interval would be empty and the anchor stuck; at least one bin
  // of progress is then forced.
  const double b = f0 * N / fs;
  const uint32_t a = static_cast<uint32_t>(std::ceil(b / 2));
  const uint32_t r = std::max<uint32_t>(1, static_cast<uint32_t>(std::floor(b + 0.5)));
  const uint32_t e = std::max(a, static_cast<uint32_t>(std::floor(1.5 * b)));
  const uint32_t top = N / 2;
  uint32_t F = 0;
  for (;;) {
    if (F + a >= top) {
      for (uint32_t k = F + 1; k <= top; ++k) out[k] = out[F];
      break;
    }
    if (F + e >= top) {
      const uint32_t q = argmaxrange(out, F + a, top);
      drawline(out, F, q);
      for (uint32_t k = q + 1; k <= top; ++k) out[k] = out[q];
      break;
    }
    uint32_t q = argmaxrange(out, F + a, F + e);
    if (q == F + a || q == F + e) q = F + r;  // a maximum on an edge is no peak
    drawline(out, F, q);
    F = q;
  }
  for (uint32_t k = 1; k < N / 2; ++k) out[N - k] = out[k];
  return 0;
}

int elimlowfrecfromlogspec(double* spectrum, uint32_t N, double fs) {
  constexpr double kLn10 = 2.302585092994046;
  spectrum[0] -= kLn10;
  for (uint32_t k = 1; k <= N / 2; ++k) {
    const double f = k * fs / N;
    if (!(f < 500.0)) break;
    spectrum[k] -= (1.0 - f / 500.0) * kLn10;
    spectrum[N - k] = spectrum[k];
  }
  return 0;
}

// --- Random sources ----------------------------------------------------------------------------

namespace {
constexpr double kRandMax = 2147483647.0;  // the generator's maximum, as the streams assume
}

randstate randinit(uint32_t seed) {
  randstate st;
  // The C library's seeding: a seed of 0 counts as 1; 31 words from the minimal standard
  // generator x -> 16807 x mod (2^31 - 1) (Schrage's form, no overflow in 32 bits), the
  // first three repeated, then 310 outputs discarded to mix the table.
  if (seed == 0) seed = 1;
  int32_t word = static_cast<int32_t>(seed);
  st.r[0] = static_cast<uint32_t>(word);
  for (int i = 1; i < 31; ++i) {
    const int32_t hi = word / 127773, lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    st.r[i] = static_cast<uint32_t>(word);
  }
  for (int i = 31; i < 34; ++i) st.r[i] = st.r[i - 31];
  st.next = 34 % randstate::kWords;
  for (int i = 0; i < 310; ++i) randnext(st);
  return st;
}

int32_t randnext(randstate& st) {
  // r[i] = r[i-31] + r[i-3] (mod 2^32) over a ring of 34 words; the output drops the
  // lowest bit.
  constexpr uint32_t W = randstate::kWords;
  const uint32_t i = st.next;
  const uint32_t v = st.r[(i + W - 31) % W] + st.r[(i + W - 3) % W];
  st.r[i] = v;
  st.next = (i + 1) % W;
  return static_cast<int32_t>(v >> 1);
}

int gennoisefromlogspectrum(double* buf, uint32_t N, double fs, randstate& rng) {
  double* re = buf;
  double* im = buf + N;
  const double g = std::sqrt(fs / N);
  re[0] = im[0] = 0.0;
  if (N < 2) return 0;
  re[N / 2] = im[N / 2] = 0.0;
  for (uint32_t k = 1; k < N / 2; ++k) {
    const double m = std::exp(re[k]) * g;
    const double theta = randnext(rng) * 2.925836159896768e-9;  // 2 pi / RAND_MAX
    re[k] = m * std::cos(theta);
    im[k] = m * std::sin(theta);
    re[N - k] = re[k];
    im[N - k] = -im[k];
  }
  ifftr(static_cast<int>(N), re, im);
  return 0;
}

double gaussrand(randstate& rng) {
  // The second value of each polar pair waits in the state for the next call.
  if (rng.cached) {
    rng.cached = false;
    return rng.value;
  }
  double v1, v2, s;
  do {
    v1 = 2.0 * randnext(rng) / kRandMax - 1.0;
    v2 = 2.0 * randnext(rng) / kRandMax - 1.0;
    s = v1 * v1 + v2 * v2;
  } while (s >= 1.0 || s == 0.0);
  const double f = std::sqrt(-2.0 * std::log(s) / s);
  rng.value = v2 * f;
  rng.cached = true;
  return v1 * f;
}

int genwhitenoise(double* out, uint32_t n, randstate& rng) {
  for (uint32_t i = 0; i < n; ++i) out[i] = gaussrand(rng);
  return 0;
}

// --- Windowed-sinc filters, LPC, upsampling ------------------------------------------------------

namespace {

// Fills the taps c-i, c+i (i = 1..c) with w(i) * sum_f g_f sin(i w_f)/(i pi), the window
// and the sines advanced by rotation, and the centre tap with `centre`.
void windowedsinc(uint32_t M, double centre, const double* omegas, const double* gains, int nf,
                  double* h) {
  const uint32_t c = M / 2;
  h[c] = centre;
  if (M % 2 == 1) h[M] = 0.0;
  if (c == 0) return;
  const double wc = std::cos(std::numbers::pi / c), ws = std::sin(std::numbers::pi / c);
  double winc = 1.0, wins = 0.0;
  double sc[2], ss[2], rc[2], rs[2];
  for (int f = 0; f < nf; ++f) {
    rc[f] = std::cos(omegas[f]);
    rs[f] = std::sin(omegas[f]);
    sc[f] = 1.0;
    ss[f] = 0.0;
  }
  for (uint32_t i = 1; i <= c; ++i) {
    const double nwc = winc * wc - wins * ws;
    wins = winc * ws + wins * wc;
    winc = nwc;
    double sum = 0.0;
    for (int f = 0; f < nf; ++f) {
      const double nsc = sc[f] * rc[f] - ss[f] * rs[f];
      ss[f] = sc[f] * rs[f] + ss[f] * rc[f];
      sc[f] = nsc;
      sum += gains[f] * ss[f];
    }
    const double v = (0.54 + 0.46 * winc) * sum / (i * std::numbers::pi);
    h[c - i] = v;
    h[c + i] = v;
  }
}

}  // namespace

int getlpwinfilter(uint32_t M, double fc, double fs, double* h) {
  const double w = 2.0 * std::numbers::pi * fc / fs, g = 1.0;
  windowedsinc(M, w / std::numbers::pi, &w, &g, 1, h);
  return 0;
}

int gethpwinfilter(uint32_t M, double fc, double fs, double* h) {
  const double w = 2.0 * std::numbers::pi * fc / fs, g = -1.0;
  windowedsinc(M, 1.0 - w / std::numbers::pi, &w, &g, 1, h);
  return 0;
}

int getbpwinfilter(uint32_t M, double f1, double f2, double fs, double* h) {
  const double w[2] = {2.0 * std::numbers::pi * f2 / fs, 2.0 * std::numbers::pi * f1 / fs},
               g[2] = {1.0, -1.0};
  windowedsinc(M, (w[0] - w[1]) / std::numbers::pi, w, g, 2, h);
  return 0;
}

int winfilter(double* x, uint32_t n, uint32_t M, const double* h, double* line) {
  for (uint32_t i = 0; i < n; ++i) {
    line[M] = x[i];
    double y = 0.0;
    for (uint32_t j = 0; j <= M; ++j) y += h[j] * line[j];
    for (uint32_t j = 0; j < M; ++j) line[j] = line[j + 1];
    x[i] = y;
  }
  return 0;
}

int winfilternodelay(double* x, uint32_t n, uint32_t M, const double* h) {
  const uint32_t c = M / 2;
  std::vector<double> line;
  try {
    line.assign(static_cast<size_t>(M) + 1, 0.0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // line[j] holds x[i - c + j]; every input is read before its position is overwritten.
  for (uint32_t j = 0; j <= M; ++j) {
    const int64_t src = static_cast<int64_t>(j) - c;
    line[j] = src >= 0 && src < n ? x[src] : 0.0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    double y = 0.0;
    for (uint32_t j = 0; j <= M; ++j) y += h[j] * line[j];
    x[i] = y;
    for (uint32_t j = 0; j < M; ++j) line[j] = line[j + 1];
    const uint64_t next = static_cast<uint64_t>(i) + M - c + 1;
    line[M] = next < n ? x[next] : 0.0;
  }
  return 0;
}

int reclevinsondurbin(const double* r, uint32_t p, uint32_t L, double* coef, double* tmp) {
  if (p == 0 || r[0] == 0.0) return -1;
  double* a = coef + 1;  // a_1..a_p, scaled to the output at the end
  a[0] = r[1] / r[0];
  double E = r[0] * (1.0 - a[0] * a[0]);
  for (uint32_t i = 2; i <= p; ++i) {
    double acc = r[i];
    for (uint32_t j = 1; j < i; ++j) acc -= a[j - 1] * r[i - j];
    const double k = acc / E;
    for (uint32_t j = 1; j < i; ++j) tmp[j - 1] = a[j - 1] - k * a[i - j - 1];
    for (uint32_t j = 1; j < i; ++j) a[j - 1] = tmp[j - 1];
    a[i - 1] = k;
    E *= 1.0 - k * k;
  }
  double err = r[0];
  for (uint32_t j = 1; j <= p; ++j) err -= a[j - 1] * r[j];
  const double G = std::sqrt(std::fabs(err) / L);
  coef[0] = 1.0 / G;
  for (uint32_t j = 1; j <= p; ++j) coef[j] = -a[j - 1] / G;
  return 0;
}

int getnoiselpc(const double* x, uint32_t n, double, uint32_t pos, uint32_t p, double* coef,
                namem* mem) {
  const uint32_t L = mem->lwin;
  if (mem->nwork < L + 2 * p + 1 || pos >= n) return -1;
  double* frame = mem->work;
  double* r = frame + L;
  double* tmp = r + p + 1;
  if (getwindowedsamples(x, n, pos, frame, (L - 1) / 2, mem->win) == 0) {
    coef[0] = std::numeric_limits<double>::max();
    for (uint32_t j = 1; j <= p; ++j) coef[j] = 0.0;
    return 0;
  }
  for (uint32_t i = 0; i <= p; ++i) {
    double s = 0.0;
    for (uint32_t j = 0; i + j < L; ++j) s += frame[j] * frame[j + i];
    r[i] = s;
  }
  reclevinsondurbin(r, p, L, coef, tmp);
  return 0;
}

int lpcfilter(double* x, uint32_t n, const double* coef, uint32_t p) {
  for (uint32_t i = 0; i < n; ++i) {
    double v = x[i];
    for (uint32_t j = 1; j <= std::min(i, p); ++j) v -= coef[j] * x[i - j];
    x[i] = v / coef[0];
  }
  return 0;
}

std::vector<double> upsampling(const double* x, uint32_t n, double fs, uint32_t k) {
  std::vector<double> y;
  if (k == 0) return y;
  std::vector<double> h;
  try {
    y.assign(static_cast<size_t>(n) * k, 0.0);
    h.resize(50 * static_cast<size_t>(k) + 1);
  } catch (const std::bad_alloc&) {
    return {};
  }
  if (y.size() > 0xffffffffu) return {};
  for (uint32_t i = 0; i < n; ++i) y[static_cast<size_t>(i) * k] = k * x[i];
  getlpwinfilter(50 * k, 0.4 * fs, k * fs, h.data());
  if (winfilternodelay(y.data(), static_cast<uint32_t>(y.size()), 50 * k, h.data()) != 0) return {};
  return y;
}

}  // namespace zub
