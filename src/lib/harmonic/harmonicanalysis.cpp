// Harmonic analysis: frames and workspaces, design matrices, the general solvers, the
// estimators and the log spectrum through the harmonics. The fast solvers live in
// harmonicfastsolve.cpp and harmonicsqhasolve.cpp, the pitch refinement in
// pitchrefinement.cpp, synthesis and edits in harmonicsynthesis.cpp.
#include "harmonicanalysis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <numbers>
#include <utility>

#include "harmonicfit.h"
#include "matvect.h"
#include "windowing.h"

namespace zub {

using namespace harmonicfit;

// --- Frames, harmonic counts, workspace ------------------------------------------------------

uint32_t haframesize(double fs, double f0) {
  return getwinlengthnperiodsodd(2.5, f0, fs);
}
uint32_t qhaframesize(double fs, double f0) {
  return getwinlengthnperiodsodd(3.0, f0, fs);
}
uint32_t sqhaframesize(double fs, double f0) {
  return getwinlengthnperiodsodd(2.5, f0, fs);
}

uint32_t sqhastableharms(double fs, double f0) {
  uint32_t K = hanoharms(fs, fs, f0);
  if (K > 1 && fs / 2 - K * f0 < 0.1 * fs / qhaframesize(fs, f0)) --K;
  return K;
}

uint32_t hanoharms(double fs, double fmax, double f0) {
  if (!(f0 < fmax) || !(f0 < fs / 2)) return 0;  // NaN gives no harmonics either
  const double limit = fmax <= fs / 2 ? fmax : fs / 2;
  const double count = std::ceil(limit / f0) - 1;
  if (!(count > 0)) return 0;
  return count < 4294967295.0 ? static_cast<uint32_t>(count) : 4294967295u;
}

// A record for frames of up to L samples and up to K harmonics.
hamemptr harmonicfit::makehamem(uint64_t L, uint64_t K, uint8_t quasi) {
  const uint64_t m = (2 * K + 1) * (quasi != 0 ? 2 : 1);
  // The inverse area also holds the Toeplitz solves of the harmonic model (at most 12n
  // doubles) and the block solve of the quasi-harmonic one (10m + 4), more than m^2 for
  // records of a few harmonics. The refined solve of the simplified model (on quasi
  // records only) needs 2K^2 + 15K + 14, less than m^2 there.
  const uint64_t inversesize = std::max<uint64_t>(m * m, 12 * m + 4);
  const uint64_t total = 2 * L + 2 * m * L + m * m + inversesize;
  if (total > kMaxRecordDoubles) return nullptr;
  try {
    auto mem = std::make_unique<hamem>();
    mem->L = static_cast<uint32_t>(L);
    mem->K = static_cast<uint32_t>(K);
    mem->m = static_cast<uint32_t>(m);
    mem->quasi = quasi != 0;
    mem->block = std::make_unique_for_overwrite<double[]>(total);
    mem->blocksize = total;
    double* p = mem->block.get();
    mem->window = p;
    mem->frame = p + L;
    mem->basis = p + 2 * L;
    mem->normal = mem->basis + 2 * m * L;
    mem->inverse = mem->normal + m * m;
    if (m >= 4) {
      mem->rhs = mem->normal;
      mem->solution = mem->normal + (m * m) / 2;
    } else {
      mem->small.assign(4 * m, 0.0);
      mem->rhs = mem->small.data();
      mem->solution = mem->small.data() + 2 * m;
    }
    return mem;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

hamemptr haqhameminitialize(double fs, double fmax, double f0min, uint8_t quasi) {
  if (!(fs > 0) || !(f0min > 0)) return nullptr;
  const uint64_t L = quasi != 0 ? qhaframesize(fs, f0min) : haframesize(fs, f0min);
  return makehamem(L, hanoharms(fs, fmax, f0min), quasi);
}

hamemptr hameminitialize(double fs, double fmax, double f0min) {
  return haqhameminitialize(fs, fmax, f0min, 0);
}
hamemptr qhameminitialize(double fs, double fmax, double f0min) {
  return haqhameminitialize(fs, fmax, f0min, 1);
}
hamemptr sqhameminitialize(double fs, double fmax, double f0min) {
  return haqhameminitialize(fs, fmax, f0min, 1);
}
hamemptr hamemdestroy(hamemptr mem) {
  mem.reset();
  return nullptr;
}
hamemptr qhamemdestroy(hamemptr mem) {
  return hamemdestroy(std::move(mem));
}
hamemptr sqhamemdestroy(hamemptr mem) {
  return hamemdestroy(std::move(mem));
}

int hamatrixcreate(double* basis, uint32_t L, uint32_t K, double f0, double fs,
                   const double* window) {
  const uint32_t h = L / 2;
  const double theta = kTwoPi * f0 / fs;
  // Row K-1 holds e^{+j theta n}; row K-k its k-th power, one complex product per element.
  double* first = row(basis, L, K - 1);
  fillrotationrow(first, h, theta);
  for (uint32_t r = K - 1; r-- > 0;) {
    double* cur = row(basis, L, r);
    const double* prev = row(basis, L, r + 1);
    cur[2 * h] = 1.0;
    cur[2 * h + 1] = 0.0;
    for (uint32_t i = 1; i <= h; ++i) {
      const size_t t = h + i;
      const double re = prev[2 * t] * first[2 * t] - prev[2 * t + 1] * first[2 * t + 1];
      const double im = prev[2 * t] * first[2 * t + 1] + prev[2 * t + 1] * first[2 * t];
      cur[2 * t] = re;
      cur[2 * t + 1] = im;
      cur[2 * (h - i)] = re;
      cur[2 * (h - i) + 1] = -im;
    }
  }
  finishamplituderows(basis, L, K, window);
  return 0;
}

int sqhamatrixcreate(double* basis, uint32_t L, uint32_t K, const double* freqs, double fs,
                     const double* window) {
  const uint32_t h = L / 2;
  for (uint32_t k = 1; k <= K; ++k)
    fillrotationrow(row(basis, L, K - k), h, kTwoPi * freqs[k - 1] / fs);
  finishamplituderows(basis, L, K, window);
  return 0;
}

double qhamatrixcreate(double* basis, uint32_t L, uint32_t K, double f0, double fs,
                       const double* window) {
  hamatrixcreate(basis, L, K, f0, fs, window);
  const uint32_t h = L / 2;
  const double s = slopescale(window, h, fs);
  const uint32_t n = 2 * K + 1;
  for (uint32_t r = 0; r < n; ++r) {
    const double* src = row(basis, L, r);
    double* dst = row(basis, L, n + r);
    dst[2 * h] = 0.0;
    dst[2 * h + 1] = 0.0;
    for (uint32_t i = 1; i <= h; ++i) {
      const double g = i * s / fs;
      dst[2 * (h + i)] = g * src[2 * (h + i)];
      dst[2 * (h + i) + 1] = g * src[2 * (h + i) + 1];
      dst[2 * (h - i)] = -g * src[2 * (h - i)];
      dst[2 * (h - i) + 1] = -g * src[2 * (h - i) + 1];
    }
  }
  return s;
}

// --- Solvers -------------------------------------------------------------------------------------

int hasqhalscsolve(hamem* mem, uint32_t L, uint32_t n, uint8_t toeplitz) {
  const uint32_t h = L / 2;
  const uint32_t K = (n - 1) / 2;
  const double* basis = mem->basis;
  double* r = mem->rhs;
  double* sol = mem->solution;
  if (toeplitz == 1) {
    // Equally spaced harmonics: G is symmetric Toeplitz, known from its first row. The
    // Levinson recursion solves G c = r for the real and imaginary parts of r at once in
    // O(n^2), with its rows and scratch in the inverse area, which this path never fills.
    double* grow = mem->inverse;
    double* rhs2 = grow + n;      // r as n rows of (re, im)
    double* sol2 = rhs2 + 2 * n;  // the solution, same layout
    double* work = sol2 + 2 * n;
    for (uint32_t i = 0; i < n; ++i) grow[i] = realproduct(row(basis, L, 0), row(basis, L, i), h);
    righthandside(basis, L, 0, n, mem->frame, rhs2);
    if (toeplitzsimsolve(n, grow, rhs2, sol2, 2, work) != 0) return -1;
    for (uint32_t i = 0; i < 2 * n; ++i) r[i] = rhs2[i];
    for (uint32_t i = 0; i < 2 * (K + 1); ++i) sol[i] = sol2[i];
    sol[2 * K + 1] = 0.0;  // the DC coefficient is real
    mirrorconjugates(sol, n);
    return 0;
  }
  double* G = mem->normal;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j <= i; ++j) {
      const double v = realproduct(row(basis, L, i), row(basis, L, j), h);
      G[static_cast<size_t>(i) * n + j] = v;
      G[static_cast<size_t>(j) * n + i] = v;
    }
  }
  if (choleskyinvdet(n, G, mem->inverse, 0) == 0.0) return -1;
  righthandside(basis, L, 0, n, mem->frame, r);
  const double* Ginv = mem->inverse;
  for (uint32_t i = 0; i <= K; ++i) {
    double re = 0.0, im = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
      const double g = Ginv[static_cast<size_t>(i) * n + k];
      re += g * r[2 * k];
      im += g * r[2 * k + 1];
    }
    sol[2 * i] = re;
    sol[2 * i + 1] = im;
  }
  mirrorconjugates(sol, n);
  return 0;
}

int qhalscsolve(hamem* mem, uint32_t L, uint32_t m, double s) {
  const uint32_t n = m / 2;
  const uint32_t K = (n - 1) / 2;
  const uint32_t h = L / 2;
  const size_t nn = static_cast<size_t>(n) * n;
  const double* basis = mem->basis;
  double* Raa = mem->normal;
  double* S = Raa + nn;
  double* Rbb = S + nn;
  double* P = Rbb + nn;
  double* Ia = mem->inverse;
  double* X = Ia + nn;
  double* Y = X + nn;
  double* Ib = Y + nn;

  for (uint32_t i = 0; i < n; ++i) {
    Raa[i] = realproduct(row(basis, L, 0), row(basis, L, i), h);
    Rbb[i] = realproduct(row(basis, L, n), row(basis, L, n + i), h);
    S[i] = i == 0 ? 0.0 : crossproduct(row(basis, L, 0), row(basis, L, n + i), h);
  }
  toeplitzfill(Raa, n, false);
  toeplitzfill(Rbb, n, false);
  toeplitzfill(S, n, true);

  // First Schur complement Raa + S Rbb^-1 S, inverted into Ia.
  if (toeplitzsiminv(n, Rbb, P) != 0) return -1;
  simpmprodmat(P, S, Ib, n, n, 0);
  simprodmat(S, Ib, X, n, n, 1);
  addmat(X, Raa, static_cast<uint32_t>(nn), 1.0);
  if (simgaussinv(n, X, Ia) != 0) return -1;
  simpmprodmat(Ib, Ia, Y, n, n, 0);  // Y = Rbb^-1 S Ia
  // Second Schur complement Rbb + S Raa^-1 S, inverted into Ib.
  if (toeplitzsiminv(n, Raa, P) != 0) return -1;
  simpmprodmat(P, S, Raa, n, n, 0);
  simprodmat(S, Raa, P, n, n, 1);
  addmat(P, Rbb, static_cast<uint32_t>(nn), 1.0);
  if (simgaussinv(n, P, Ib) != 0) return -1;
  copymatwtr(X, Y, n, n, -1.0, 1);  // upper-right block: -j X with X = -Y'

  double* ra = mem->rhs;
  double* rb = ra + 2 * static_cast<size_t>(n);
  righthandside(basis, L, 0, n, mem->frame, ra);
  righthandside(basis, L, n, n, mem->frame, rb);
  double* a = mem->solution;
  double* b = a + 2 * static_cast<size_t>(n);
  for (uint32_t i = 0; i <= K; ++i) {
    double are = 0.0, aim = 0.0, bre = 0.0, bim = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
      const size_t ik = static_cast<size_t>(i) * n + k;
      are += Ia[ik] * ra[2 * k] + X[ik] * rb[2 * k + 1];
      aim += Ia[ik] * ra[2 * k + 1] - X[ik] * rb[2 * k];
      bre += Y[ik] * ra[2 * k + 1] + Ib[ik] * rb[2 * k];
      bim += -Y[ik] * ra[2 * k] + Ib[ik] * rb[2 * k + 1];
    }
    a[2 * i] = are;
    a[2 * i + 1] = aim;
    b[2 * i] = bre * s;
    b[2 * i + 1] = bim * s;
  }
  mirrorconjugates(a, n);
  mirrorconjugates(b, n);
  return 0;
}

int hasqhaabssolve(hamem* mem, uint32_t L, uint32_t n) {
  const uint32_t h = L / 2;
  const uint32_t K = (n - 1) / 2;
  double* y = mem->frame;
  double* sol = mem->solution;
  // DC first, on the whole frame.
  const double* dc = row(mem->basis, L, K);
  double e = dc[2 * h] * dc[2 * h];
  double tail = 0.0;
  for (uint32_t t = 0; t < h; ++t) tail += dc[2 * t] * dc[2 * t];
  e += 2.0 * tail;
  if (e == 0.0) return -1;
  double c = 0.0;
  for (uint32_t t = 0; t < L; ++t) c += dc[2 * t] * y[t];
  sol[2 * K] = c / e;
  sol[2 * K + 1] = 0.0;
  for (uint32_t t = 0; t < L; ++t) y[t] -= sol[2 * K] * dc[2 * t];
  // Then each conjugate pair on the residual of the ones before: a 2x2 real system in
  // the pair's energy E and its correlation R with its own conjugate.
  for (uint32_t k = 1; k <= K; ++k) {
    const uint32_t p = K - k;
    const double* b = row(mem->basis, L, p);
    const double E = realproduct(b, b, h);
    const double R = realproduct(b, row(mem->basis, L, K + k), h);
    if (R == E) return -1;
    const double det = E * E - R * R;
    const double g1 = E / det, g2 = -R / det;
    double u = 0.0, v = 0.0;
    for (uint32_t t = 0; t < L; ++t) {
      u += b[2 * t] * y[t];
      v += b[2 * t + 1] * y[t];
    }
    sol[2 * p] = (g1 + g2) * u;
    sol[2 * p + 1] = (g1 - g2) * v;
    sol[2 * (K + k)] = sol[2 * p];
    sol[2 * (K + k) + 1] = -sol[2 * p + 1];
    for (uint32_t t = 0; t < L; ++t)
      y[t] -= 2.0 * (sol[2 * p] * b[2 * t] + sol[2 * p + 1] * b[2 * t + 1]);
  }
  return 0;
}

// --- Estimators ----------------------------------------------------------------------------------

namespace {

// Window and windowed frame of length L around pos into the workspace; false for a silent
// frame.
bool prepareframe(const double* x, uint32_t nx, uint32_t pos, uint32_t L, hamem* mem) {
  winhamming(mem->window, L, 1);
  return getwindowedsamples(x, nx, pos, mem->frame, L / 2, mem->window) != 0;
}

// The call fits the workspace and the model can be built: the frame and the coefficient
// count within the record, every harmonic below the Nyquist frequency.
bool fitsworkspace(const hamem* mem, uint32_t nx, double fs, uint32_t pos, double f0, uint32_t K,
                   uint32_t L, uint32_t coefficients) {
  return mem != nullptr && pos < nx && L <= mem->L && coefficients <= mem->m &&
         K <= hanoharms(fs, fs, f0);
}

}  // namespace

void harmonicfit::writeamplitudesphases(const double* sol, uint32_t K, double* amplitudes,
                                        double* phases) {
  for (uint32_t k = 1; k <= K; ++k) {
    const double re = sol[2 * (K + k)], im = sol[2 * (K + k) + 1];
    if (amplitudes) amplitudes[k - 1] = 2.0 * std::sqrt(re * re + im * im);
    if (phases) phases[k - 1] = std::atan2(im, re);
  }
}

int getharmonics(const double* x, uint32_t nx, double fs, uint32_t pos, double f0, uint32_t K,
                 double* amplitudes, double* phases, hamem* mem) {
  if (f0 == 0.0 || K == 0) return -1;
  const uint32_t L = haframesize(fs, f0);
  const uint32_t n = 2 * K + 1;
  if (!fitsworkspace(mem, nx, fs, pos, f0, K, L, n)) return -1;
  if (!prepareframe(x, nx, pos, L, mem)) return -1;
  if (haharmonicsolve(mem, L, K, f0, fs) != 0) return -1;
  if (!allfinite(mem->solution, 2 * static_cast<size_t>(n))) return -1;
  writeamplitudesphases(mem->solution, K, amplitudes, phases);
  return 0;
}

// The quasi-harmonic fit on a frame of L samples; see getqharmonics.
int harmonicfit::qhafit(const double* x, uint32_t nx, double fs, uint32_t pos, double f0,
                        uint32_t K, uint32_t L, double* amplitudes, double* phases,
                        double* frequencies, hamem* mem) {
  if (f0 == 0.0 || K == 0) return -1;
  const uint32_t n = 2 * K + 1;
  if (!fitsworkspace(mem, nx, fs, pos, f0, K, L, 2 * n)) return -1;
  if (!prepareframe(x, nx, pos, L, mem)) return -1;
  if (qhaharmonicsolve(mem, L, K, f0, fs, slopescale(mem->window, L / 2, fs)) != 0) return -1;
  const double* sol = mem->solution;
  if (!allfinite(sol, 4 * static_cast<size_t>(n))) return -1;
  writeamplitudesphases(sol, K, amplitudes, phases);
  if (frequencies) {
    // frequencies may be the first K doubles of the solution itself (getsqharmonics):
    // entry k-1 lies below every coefficient still to be read.
    for (uint32_t k = 1; k <= K; ++k) {
      const double d = mismatch(sol + 2 * (K + k), sol + 2 * (n + K + k));
      double f = k * f0;
      // A mismatch of half a harmonic spacing or more belongs to a neighbour; and a
      // harmonic pushed to the Nyquist frequency would merge with its mirror image.
      if (std::fabs(d) < f0 / 2 && k * f0 + d < fs / 2) f = k * f0 + d;
      frequencies[k - 1] = f;
    }
  }
  return 0;
}

int getqharmonics(const double* x, uint32_t nx, double fs, uint32_t pos, double f0, uint32_t K,
                  double* amplitudes, double* phases, double* frequencies, hamem* mem) {
  return qhafit(x, nx, fs, pos, f0, K, qhaframesize(fs, f0), amplitudes, phases, frequencies, mem);
}

int getsqharmonics(const double* x, uint32_t nx, double fs, uint32_t pos, double f0, uint32_t K,
                   double* amplitudes, double* phases, double* frequencies, hamem* mem) {
  if (f0 == 0.0 || K == 0 || mem == nullptr) return -1;
  double* freqs = frequencies ? frequencies : mem->solution;
  if (getqharmonics(x, nx, fs, pos, f0, K, nullptr, nullptr, freqs, mem) != 0) return -1;
  const uint32_t L = sqhaframesize(fs, f0);
  const uint32_t n = 2 * K + 1;
  if (!prepareframe(x, nx, pos, L, mem)) return -1;
  // The frequencies are consumed here, before the solve overwrites the solution area.
  if (sqhaharmonicsolve(mem, L, K, freqs, fs) != 0) return -1;
  if (!allfinite(mem->solution, 2 * static_cast<size_t>(n))) return -1;
  writeamplitudesphases(mem->solution, K, amplitudes, phases);
  return 0;
}

// --- Log spectrum from harmonics ----------------------------------------------------------------

int getlogspectrumfromharms(const double* x, uint32_t nx, double fs, uint32_t pos, double f0, int N,
                            double* spectrum, hamem* mem, uint8_t sq) {
  const double beta = fs / N;
  const int half = N / 2;
  const uint32_t K = hanoharms(fs, fs, f0);
  const int fit = sq == 0 ? getharmonics(x, nx, fs, pos, f0, K, nullptr, nullptr, mem)
                          : getsqharmonics(x, nx, fs, pos, f0, K, nullptr, nullptr, nullptr, mem);
  if (fit != 0) return -1;
  // Harmonic log amplitudes ln(|a_j|/sqrt(f0)), lambda_0 = lambda_1, in the inverse area
  // that the fit no longer needs.
  double* lambda = mem->inverse;
  const double* sol = mem->solution;
  double lowest = std::numeric_limits<double>::infinity();
  for (uint32_t j = 1; j <= K; ++j) {
    const double re = sol[2 * (K + j)], im = sol[2 * (K + j) + 1];
    lambda[j] = 0.5 * std::log((re * re + im * im) / f0);
    if (lambda[j] < lowest && std::isfinite(lambda[j])) lowest = lambda[j];
  }
  // A harmonic of exactly zero amplitude has no logarithm: it takes the lowest level of
  // the others instead of spreading -inf (and NaN) through the kernel sums.
  if (!std::isfinite(lowest)) return -1;
  for (uint32_t j = 1; j <= K; ++j)
    if (!std::isfinite(lambda[j])) lambda[j] = lowest;
  lambda[0] = lambda[1];
  for (int k = 0; k <= half; ++k) spectrum[k] = 0.0;

  // Bin step of the kernel argument H = pi (phi - u)/f0, and a quarter of it for the taper.
  const double step = std::numbers::pi * beta / f0;
  const double cs = std::cos(step), sn = std::sin(step);
  const double cq = std::cos(step / 4), sq4 = std::sin(step / 4);
  double floorlevel = lambda[1];
  for (uint32_t j = 0; j <= K + 4; ++j) {
    double v;
    if (j <= K) {
      v = lambda[j];
      if (floorlevel > v) floorlevel = v;
    } else {
      v = floorlevel;
    }
    const double u = j * f0;
    const int hi = std::min(half, static_cast<int>(std::ceil((u + 4 * f0) / beta)) - 1);
    // First bin of the walk: negative frequencies for the lowest harmonics (their mirror
    // image at -u lands on positive bins), the kernel's lower edge otherwise.
    long firstbin;
    if (j >= 4) {
      firstbin = static_cast<long>(std::floor((u - 4 * f0) / beta)) + 1;
    } else if (j >= 1) {
      firstbin = -(static_cast<long>(std::ceil((4 * f0 - u) / beta)) - 1);
    } else {
      firstbin = 0;
    }
    double H0 = std::numbers::pi * (firstbin * beta - u) / f0;
    double sh = std::sin(H0), ch = std::cos(H0), s4 = std::sin(H0 / 4), c4 = std::cos(H0 / 4);
    for (long b = firstbin; b <= hi; ++b) {
      // H from the bin directly, so that it is exactly 0 on the harmonic itself.
      const double H = std::numbers::pi * (b * beta - u) / f0;
      double contribution;
      if (H == 0.0) {
        contribution = v;
      } else if (std::fabs(H) < 1e-4) {
        // Next to the centre the rotated sine is no better than its rounding; the series
        // of sinc and taper is exact to double precision there.
        contribution = v * 0.5 * (1.0 - H * H / 6.0) * (2.0 - H * H / 32.0);
      } else {
        contribution = v * 0.5 * (sh / H) * (1.0 + c4);
      }
      spectrum[b < 0 ? -b : b] += contribution;
      const double nsh = sh * cs + ch * sn;
      ch = ch * cs - sh * sn;
      sh = nsh;
      const double ns4 = s4 * cq + c4 * sq4;
      c4 = c4 * cq - s4 * sq4;
      s4 = ns4;
    }
  }
  for (int k = 1; k < half; ++k) spectrum[N - k] = spectrum[k];
  return 0;
}

}  // namespace zub
