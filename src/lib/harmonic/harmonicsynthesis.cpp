// Harmonic synthesis, phase models and polarity, envelope edits and the harmonic
// postfilter, and the subtraction of harmonics from a signal.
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

// Works on harmonic models held as caller-owned arrays in which entry k-1 belongs to harmonic k:
// it synthesises them, estimates their linear phase and polarity, reshapes their amplitudes and
// subtracts them from a signal. Each routine keeps its state in its arguments and locals. The
// linear-phase estimator needs a polynomial table created beforehand, which the caller destroys.
// Envelope fusion goes through the harmonic envelope resampler, and subtraction asks for one cubic
// phase track per harmonic present at both ends before evaluating it sample by sample.
double getharmonicenergy(uint32_t K, const double* amplitudes) {
  return module2(amplitudes, K, nullptr);
}

// --- Synthesis ------------------------------------------------------------------------------

ZUB_SIMD_CLONES int genharmonics(double* out, uint32_t pre, uint32_t post, double fs, double f0,
                                 uint32_t K, const double* amplitudes, const double* phases,
                                 double phi0, uint8_t modulate) {
  // Widened before adding, so that pre + post cannot wrap at 32 bits.
  const uint64_t total = static_cast<uint64_t>(pre) + post;
  if (K == 0 || total == 0) return 0;
  const double theta = kTwoPi * f0 / fs;
  const double ct = std::cos(theta), st = std::sin(theta);
  // phi0 belongs to sample pre, hence the step back. With f0 = 100, fs = 8000 and pre = 80, one
  // full turn is taken off.
  const double start = phi0 - pre * theta;  // fundamental phase at sample 0
  // Scales what out already holds, so it must run before the harmonics are added or they would be
  // modulated too.
  if (modulate == 1) {
    // sqrt(2)/3 makes the rms of (2 - cos) over a period 1.
    double c = std::cos(start), s = std::sin(start);
    for (uint64_t i = 0; i < total; ++i) {
      out[i] *= (2.0 - c) * 0.47140452079103173;
      const double nc = c * ct - s * st;
      s = c * st + s * ct;
      c = nc;
    }
  }
  double ck = ct, sk = st;  // rotation of harmonic k per sample
  for (uint32_t k = 1; k <= K; ++k) {
    const double A = amplitudes[k - 1];
    if (A != 0.0) {
      // Each harmonic restarts from an exact cosine and sine, so rounding in the sample rotation
      // does not carry over to the next one.
      const double psi = k * start + phases[k - 1];
      double c = std::cos(psi), s = std::sin(psi);
      for (uint64_t i = 0; i < total; ++i) {
        out[i] += A * c;
        const double nc = c * ck - s * sk;
        s = c * sk + s * ck;
        c = nc;
      }
    }
    // Outside the amplitude test on purpose: a silent harmonic must still advance ck, sk by theta,
    // or every later harmonic would get the wrong frequency.
    const double nck = ck * ct - sk * st;
    sk = ck * st + sk * ct;
    ck = nck;
  }
  return 0;
}

// Linear interpolation in one forward walk, with env[i] at (i + 1) df and out[i] at (i + 1) step.
// With df = 100, step = 150 and env = {1, 3}, the first output lies halfway between 100 and 200
// and gives 2; the second, at 300, is past the end and gives 3. Below df the result is env[0].
int resamplelogampenv(double df, const double* env, uint32_t nenv, double step, double* out,
                      uint32_t nout) {
  if (nenv == 0 || nout == 0 || !(df > 0.0)) return -1;
  double lowerend = 0.0, upperend = df;
  double lowerval = env[0], upperval = env[0];
  uint32_t q = 0;  // index of the envelope point at the upper end
  for (uint32_t i = 0; i < nout; ++i) {
    const double phi = (i + 1.0) * step;
    while (phi > upperend && q < nenv) {
      lowerend = upperend;
      upperend += df;
      lowerval = upperval;
      ++q;
      // q may reach nenv, which marks the end of the envelope; the clamp keeps the read inside the
      // array.
      upperval = env[q < nenv ? q : nenv - 1];
    }
    // Past the last point the envelope is flat at its last value.
    out[i] = q >= nenv ? env[nenv - 1] : lowerval + (phi - lowerend) * (upperval - lowerval) / df;
  }
  return 0;
}

// --- Phase models and polarity ---------------------------------------------------------------

double getlinphasecgrav(uint32_t K, const double* phases) {
  return K != 0 ? phases[0] : 0.0;
}

// Finds the rotation delta that best maps each harmonic onto the one before it, weighted by
// amplitude, and returns its negative. For phases {0.5, 1.0} with equal amplitudes d0 is 0.5, the
// candidate -0.5 has zero error and the result is 0.5.
double getlinphasechazan(uint32_t K, const double* amplitudes, const double* phases) {
  if (K == 0) return 0.0;
  // U + jV = sum sqrt(A_{i-1} A_i) e^{j(phi_i - phi_{i-1})}, with A_{-1} = A_0, phi_{-1} = 0.
  double U = 0.0, V = 0.0;
  for (uint32_t i = 0; i < K; ++i) {
    const double aprev = i == 0 ? amplitudes[0] : amplitudes[i - 1];
    const double pprev = i == 0 ? 0.0 : phases[i - 1];
    const double g = std::sqrt(aprev * amplitudes[i]);
    U += g * std::cos(phases[i] - pprev);
    V += g * std::sin(phases[i] - pprev);
  }
  const double t = std::fabs(U) / std::sqrt(U * U + V * V);
  const double s = std::sqrt(1.0 - t * t);
  const double d0 = std::acos(t);
  // The absolute value in t discards the quadrant, so all four angles with this |cosine| are tried
  // and the measured error decides.
  const double cands[4] = {d0, -d0, std::numbers::pi - d0, -(std::numbers::pi - d0)};
  const double coss[4] = {t, t, -t, -t}, sins[4] = {s, -s, s, -s};
  double besterr = std::numeric_limits<double>::infinity(), best = 0.0;
  for (int c = 0; c < 4; ++c) {
    // error = sum |z_{i-1} - e^{j delta} z_i|^2, z_i = sqrt(A_i) e^{j phi_i}, z_{-1} = sqrt(A_0).
    double err = 0.0;
    double pre = std::sqrt(amplitudes[0]), pim = 0.0;
    for (uint32_t i = 0; i < K; ++i) {
      const double m = std::sqrt(amplitudes[i]);
      const double zre = m * std::cos(phases[i]), zim = m * std::sin(phases[i]);
      const double rre = coss[c] * zre - sins[c] * zim, rim = coss[c] * zim + sins[c] * zre;
      err += (pre - rre) * (pre - rre) + (pim - rim) * (pim - rim);
      pre = zre;
      pim = zim;
    }
    if (err < besterr) {
      besterr = err;
      best = cands[c];
    }
  }
  return -best;
}

polytseb memgetlinphasecreate(uint32_t n) {
  return mempolytsebcreate(n);
}
int memgetlinphasedestroy(polytseb& table) {
  return mempolytsebdestroy(table);
}

// Maximises F(w) = sum a_k cos(phi_k + k w) and returns -w. With x = cos w, cos(k w) is T_k(x) and
// sin(k w) is sin(w) U_{k-1}(x), so F = P1(x) - sin(w) P2(x) and its derivative is -(P3(x) +
// sin(w) P4(x)). Returns 0 when there are no harmonics, the table lacks the orders needed or the
// root search fails.
double getlinphase(uint32_t K, const double* amplitudes, const double* phases,
                   const polytseb& table) {
  if (K == 0 || !polytsebT(K, table) || !polytsebU(K - 1, table)) return 0.0;
  const size_t n = K + 1;
  std::vector<double> P1(n, 0.0), P2(n, 0.0), P3(n, 0.0), P4(n, 0.0), Q(2 * n - 1, 0.0),
      roots(4 * K);
  for (uint32_t k = 1; k <= K; ++k) {
    const double a = amplitudes[k - 1], c = std::cos(phases[k - 1]), s = std::sin(phases[k - 1]);
    accumpoly(P1.data(), K, polytsebT(k, table), k, a * c);
    accumpoly(P2.data(), K, polytsebU(k - 1, table), k - 1, a * s);
    accumpoly(P3.data(), K, polytsebT(k, table), k, k * a * s);
    accumpoly(P4.data(), K, polytsebU(k - 1, table), k - 1, k * a * c);
  }
  // Stationary points: Q = (1 - x^2) P4^2 - P3^2 = 0, degree 2K, highest power first.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) Q[i + j] += P4[i] * P4[j];
  // Multiplies by 1 - x^2 in place. Powers fall with the index, so x^2 moves a coefficient two
  // places down; going upwards reads Q[i + 2] before it is changed.
  for (size_t i = 0; i < Q.size(); ++i) Q[i] -= i + 2 < Q.size() ? Q[i + 2] : 0.0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) Q[i + j] -= P3[i] * P3[j];
  // A vanishing top harmonic lowers the degree: drop leading zeros before the root search.
  size_t lead = 0;
  while (lead + 1 < Q.size() && Q[lead] == 0.0) ++lead;
  const uint32_t degree = static_cast<uint32_t>(Q.size() - 1 - lead);
  if (degree == 0 || findroots(Q.data() + lead, degree, roots.data()) != 0) return 0.0;
  // Starting at zero means that only a positive F is accepted; if none is found, the result is a
  // zero angle.
  double bestF = 0.0, bestsin = 0.0, bestcos = 0.0;
  for (uint32_t r = 0; r < degree; ++r) {
    const double x = roots[2 * r];
    // Squaring the derivative condition admits roots that are no cosine of a real angle; these are
    // skipped.
    if (roots[2 * r + 1] != 0.0 || x < -1.0 || x > 1.0) continue;
    const double h = std::sqrt(1.0 - x * x);
    const double p2 = evalpoly(P2.data(), K, x);
    // Each x stands for both w and -w, and the sign with the larger F is taken directly.
    const double sinw = h * p2 > 0.0 ? -h : h;  // makes -sin(w) P2 non-negative
    const double F = evalpoly(P1.data(), K, x) - sinw * p2;
    if (F > bestF) {
      bestF = F;
      bestsin = sinw;
      bestcos = x;
    }
  }
  return -std::atan2(bestsin, bestcos);
}

// Change in phase advance when N samples become M and the end frequencies are scaled by ra and rb,
// each advance being mean frequency times length. With wa = wb = 0.1, N = 100, M = 200 and unit
// ratios it is 20 - 10 = 10. The early return gives exactly 0 for an unmodified segment.
double modlinphase(double wa, double wb, uint32_t N, double ra, double rb, uint32_t M) {
  if (ra == 1.0 && rb == 1.0 && M == N) return 0.0;
  return 0.5 * (ra * wa + rb * wb) * M - 0.5 * (wa + wb) * N;
}

double modlinphaseobr(double pa, double pb, double wa, double wb, uint32_t N, double ra, double rb,
                      uint32_t M) {
  if (ra == 1.0 && rb == 1.0 && M == N) return 0.0;
  const double dw = wb - wa;
  // Whole turns that bring the measured phase difference closest to the advance predicted by the
  // mean frequency. For pa = 0, pb = 1, wa = wb = 0.1 and N = 100, m is 1 and v is about 7.28.
  // This is the same choice as in polymcaq.
  const double m = std::floor((N * wa + pa - pb + 0.5 * N * dw) / kTwoPi + 0.5);
  const double v = pb + kTwoPi * m - pa;
  // Integral of the frequency of polymcaq's cubic times a ratio running linearly from ra to rb,
  // stretched by M/N, less the original advance v.
  return (static_cast<double>(M) / N) * (0.5 * (ra + rb) * v + dw * (N / 12.0) * (rb - ra)) - v;
}

// A time shift adds t to the first phase and 2t to the second, which cancels in c; a sign flip
// adds pi to both and moves c by pi. So c near 0 gives 1, near pi gives -1, and a tie or fewer
// than two harmonics gives 0.
int phasecutpolarity(const double* phases, uint32_t K) {
  if (K < 2) return 0;
  double c = 2.0 * phases[0] - phases[1];
  c -= kTwoPi * std::floor(c / kTwoPi);
  const double dpi = std::fabs(c - std::numbers::pi);
  const double d0 = std::min(c, kTwoPi - c);
  return dpi > d0 ? 1 : dpi < d0 ? -1 : 0;
}

int rpspolarity(const double* phases, uint32_t K) {
  if (K < 2) return 0;
  const double a = phases[0];
  double preve = 0.0, prevg = 0.0, tp = 0.0, tn = 0.0;
  for (uint32_t k = 2; k <= K; ++k) {
    double e = phases[k - 1] - k * a;
    // The same relative phase as e, but with pi first taken off every phase, as if the signal were
    // inverted.
    double g = phases[k - 1] - std::numbers::pi - k * (a - std::numbers::pi);
    // Unwraps to within half a turn of the previous value, so the totals measure real variation
    // along the harmonics and not 2 pi jumps.
    e -= kTwoPi * std::floor((e - preve) / kTwoPi + 0.5);
    g -= kTwoPi * std::floor((g - prevg) / kTwoPi + 0.5);
    tp += std::fabs(e - preve);
    tn += std::fabs(g - prevg);
    preve = e;
    prevg = g;
  }
  // The smoother hypothesis wins and a tie counts as positive. With three phases all at pi, tp is
  // about 2 pi and tn is 0, giving -1.
  return tp > tn ? -1 : 1;
}

// --- Envelope modification and harmonic postfilter -------------------------------------------

int resampleharmonicenv(double df, const double* amps, const double* phases, uint32_t nh,
                        double step, const double* freqs, double* outamps, double* outphases,
                        uint32_t nout) {
  // The walk only moves forward, so freqs must be ascending; when it is null, multiples of step
  // are used.
  if (nh == 0 || nout == 0 || !(df > 0.0)) return -1;
  // Interval ends: log amplitude and complex value; the point at 0 Hz is (amps[0], 0).
  double lowerend = 0.0, upperend = df;
  double lolog = std::log(amps[0]), hilog = lolog;
  double lore = amps[0], loim = 0.0;
  double hire = phases ? amps[0] * std::cos(phases[0]) : amps[0];
  double hiim = phases ? amps[0] * std::sin(phases[0]) : 0.0;
  uint32_t q = 0;  // envelope point at the upper end
  for (uint32_t j = 0; j < nout; ++j) {
    const double phi = freqs ? freqs[j] : (j + 1.0) * step;
    while (phi > upperend && q < nh) {
      lowerend = upperend;
      upperend += df;
      lolog = hilog;
      lore = hire;
      loim = hiim;
      ++q;
      const uint32_t idx = q < nh ? q : nh - 1;
      hilog = std::log(amps[idx]);
      if (phases) {
        hire = amps[idx] * std::cos(phases[idx]);
        hiim = amps[idx] * std::sin(phases[idx]);
      }
    }
    if (q >= nh) {  // beyond the last point: its values held
      outamps[j] = amps[nh - 1];
      if (phases) outphases[j] = std::atan2(std::sin(phases[nh - 1]), std::cos(phases[nh - 1]));
      continue;
    }
    const double r = (phi - lowerend) / df;
    // Amplitude is interpolated in the log domain (halfway between 1 and 4 gives 2), phase through
    // the complex value, which avoids averaging across a wrap.
    outamps[j] = std::exp(lolog + r * (hilog - lolog));
    if (phases) outphases[j] = std::atan2(loim + r * (hiim - loim), lore + r * (hire - lore));
  }
  return 0;
}

int modvocaleffort(uint32_t K, double* values, double effort, double f0, uint8_t keepenergy,
                   uint8_t logdomain) {
  if (K == 0) return 0;
  // Gives a tilt of effort dB per decade of frequency: effort = 6 makes p = 0.3, and ten times the
  // frequency gains a factor of about 2.
  const double p = 0.05 * effort;
  double eold = 0.0, enew = 0.0;
  for (uint32_t k = 1; k <= K; ++k) {
    double& v = values[k - 1];
    // Taken before the update, since v refers to the array entry itself.
    const double before = logdomain ? std::exp(2.0 * v) : v * v;
    if (logdomain) {
      v += p * std::log(k * f0);
    } else {
      v *= std::pow(k * f0, p);
    }
    eold += before;
    enew += logdomain ? std::exp(2.0 * v) : v * v;
  }
  if (keepenergy != 0 && enew > 0.0) {
    for (uint32_t k = 0; k < K; ++k) {
      if (logdomain) {
        values[k] += 0.5 * std::log(eold / enew);
      } else {
        values[k] *= std::sqrt(eold / enew);
      }
    }
  }
  return 0;
}

int fuseenvelopes(double f0a, double* ampsA, uint32_t KA, double f0b, const double* ampsB,
                  uint32_t KB, double weight) {
  if (KA == 0 || KB == 0) return 0;
  std::vector<double> b;
  try {
    b.resize(KA);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // Measured on the original points, because resampling changes their number and hence the energy.
  const double eb = module2(ampsB, KB, nullptr);
  resampleharmonicenv(f0b, ampsB, nullptr, KB, f0a, nullptr, b.data(), nullptr, KA);
  const double ea = module2(ampsA, KA, nullptr);
  // Brings b to the energy of A, so that weight mixes spectral shapes rather than levels.
  const double g = std::sqrt(ea / module2(b.data(), KA, nullptr));
  for (uint32_t j = 0; j < KA; ++j) ampsA[j] = weight * ampsA[j] + (1.0 - weight) * g * b[j];
  // The final energy is the weighted mean of both originals: weight = 0.25, ea = 4 and eb = 8 give
  // 7.
  const double scale =
      std::sqrt((1.0 - weight) * eb + weight * ea) / std::sqrt(module2(ampsA, KA, nullptr));
  for (uint32_t j = 0; j < KA; ++j) ampsA[j] *= scale;
  return 0;
}

// Raises harmonics above a smooth spectral fit and lowers those below it, then restores the
// energy. An amplitude twice the fit with beta = 0.2 gets a gain of about 1.15.
int harmonicpostfilter(uint32_t K, double* amps, double w0, double beta) {
  if (beta == 0.0 || K == 0) return 0;
  double f = 0.0, e = 0.0;
  for (uint32_t k = 1; k <= K; ++k) {
    const double p = amps[k - 1] * amps[k - 1];
    f += p;
    e += p * std::cos(k * w0);
  }
  // 1/sqrt of the first-order all-pole fit P(w) = s2/(1 + a^2 - 2a cos w), a = e/f.
  const double q = K / (f * (f * f - e * e));
  const double h = -2.0 * q * e * f;
  const double g = q * (e * e + f * f);
  for (uint32_t k = 1; k <= K; ++k) {
    const double u = std::sqrt(h * std::cos(k * w0) + g);
    double c = std::pow(amps[k - 1] * u, beta);
    // Written as a negation so that a NaN gain also becomes 0.5.
    if (!(c >= 0.5)) c = 0.5;
    if (c > 1.5) c = 1.5;
    amps[k - 1] *= c;
  }
  const double restore = std::sqrt(f / module2(amps, K, nullptr));
  for (uint32_t k = 0; k < K; ++k) amps[k] *= restore;
  return 0;
}

// --- Multi-component quasi-harmonic subtraction ------------------------------------------------

int polymcaq(double pa, double pb, double wa, double wb, uint32_t N, double* cubic) {
  const double n = N;
  const double dw = wb - wa;
  // Extra cycles that make the phase track maximally smooth.
  const double m = std::floor((n * wa + pa - pb + 0.5 * n * dw) / kTwoPi + 0.5);
  const double p = (pb - pa - n * wa + kTwoPi * m) / (n * n);
  const double q = dw / n;
  // Coefficients run from the highest power down, as evalpoly takes them. The track starts at pa
  // with slope wa and after N samples reaches pb + 2 pi m with slope wb.
  cubic[0] = (q - 2.0 * p) / n;
  cubic[1] = 3.0 * p - q;
  cubic[2] = wa;
  cubic[3] = pa;
  return 0;
}

// Changes samples ta to tb - 1 only, so consecutive segments can share a boundary without
// subtracting it twice. Harmonics present at both ends follow a cubic phase and linear amplitude;
// the others fade at constant frequency.
int subtharmonicsmcaq(double* x, double fs, uint32_t ta, uint32_t tb, double f0a, double f0b,
                      uint32_t Ka, uint32_t Kb, const double* ampsA, const double* ampsB,
                      const double* phasesA, const double* phasesB) {
  if (tb <= ta || (Ka == 0 && Kb == 0)) return 0;
  const uint32_t N = tb - ta;
  const uint32_t shared = std::min(Ka, Kb);
  double cubic[4];
  for (uint32_t k = 1; k <= shared; ++k) {
    polymcaq(phasesA[k - 1], phasesB[k - 1], k * kTwoPi * f0a / fs, k * kTwoPi * f0b / fs, N,
             cubic);
    const double a0 = ampsA[k - 1], da = ampsB[k - 1] - ampsA[k - 1];
    for (uint32_t d = 0; d < N; ++d)
      x[ta + d] -= (a0 + da * d / N) * std::cos(evalpoly(cubic, 3, d));
  }
  // The phase is counted back from frame b, reaching phasesB at d = N. The conversion to double
  // comes before subtracting N, as the unsigned difference would wrap.
  for (uint32_t k = shared + 1; k <= Kb; ++k) {  // fading in towards frame b
    const double w = k * kTwoPi * f0b / fs;
    for (uint32_t d = 0; d < N; ++d)
      x[ta + d] -= ampsB[k - 1] * (static_cast<double>(d) / N) *
                   std::cos((static_cast<double>(d) - N) * w + phasesB[k - 1]);
  }
  for (uint32_t k = shared + 1; k <= Ka; ++k) {  // fading out after frame a
    const double w = k * kTwoPi * f0a / fs;
    for (uint32_t d = 0; d < N; ++d)
      x[ta + d] -=
          ampsA[k - 1] * (static_cast<double>(N - d) / N) * std::cos(d * w + phasesA[k - 1]);
  }
  return 0;
}

}  // namespace zub
