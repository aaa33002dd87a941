// The cross-correlation pitch tracker (getpitchnccf).
#include <algorithm>
#include <cmath>
#include <new>

#include "dft.h"
#include "pitchanalysis.h"
#include "pitchtrack.h"
#include "polynom.h"
#include "simdclones.h"
#include "spectralanalysis.h"
#include "windowing.h"

namespace zub {

using namespace pitchtrack;

// --- Cross-correlation tracker -------------------------------------------------------------------

namespace {

// Constants of the cross-correlation tracker, chosen on the synthetic ground-truth set
// (bench/pitch_truth.py) and checked on a second seed and against Praat.
constexpr double kNccfWindow = 0.010;     // s, the reference window
constexpr double kNccfPassTop = 2000.0;   // Hz, band filter 0 dB up to here ...
constexpr double kNccfStopLow = 3333.0;   // ... and -30 dB from here (fricative noise out)
constexpr double kNccfPeakFloor = 0.3;    // correlation peaks below are no candidates
constexpr double kNccfOctaveCost = 0.05;  // strength lost per octave below f0min ... up
constexpr double kNccfVoicingThreshold = 0.5;
constexpr double kNccfSilenceThreshold = 0.05;
constexpr double kNccfEnergyFloor = 1e-6;  // of the segment's mean window energy
constexpr int kNccfVoicedSlots = 7;
constexpr double kNccfBandFreqs[] = {0.0, 45.0, 55.0, kNccfPassTop, kNccfStopLow, 1000000.0};
constexpr double kNccfBandGains[] = {-30.0, -30.0, 0.0, 0.0, -30.0, -30.0};

}  // namespace

int getpitchnccf(const double* x, uint32_t n, double fs, uint32_t lframe, uint32_t first,
                 uint32_t nframes, double f0min, double f0max, double* f0) {
  if (!trackable(n, fs, lframe, first, nframes, f0min, f0max)) return -1;
  const double costscale = fs * 0.01 / lframe;
  if (!pitchrangeusable(1, fs, f0min, f0max)) return -1;
  const uint32_t lowlag = nccflowlag(fs, f0max);
  const uint32_t highlag = static_cast<uint32_t>(std::floor(fs / f0min));
  const uint32_t W = getwinlengthdurodd(kNccfWindow, fs);
  const uint32_t h = W / 2;
  const uint32_t span = highlag + 1;  // lags -span..span
  const uint32_t S = W + 2 * span;    // segment length
  const uint32_t N = getwinlengthceilpot2(S);

  const std::vector<double> xf = bandfiltered(x, n, fs, kNccfBandFreqs, kNccfBandGains);
  std::vector<double> seg, ref, energy, phi;
  CandidatePath path;
  try {
    seg.resize(static_cast<size_t>(N) + 2);
    ref.resize(static_cast<size_t>(N) + 2);
    energy.resize(static_cast<size_t>(S) + 1);
    phi.resize(span + 1);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (xf.size() != n || !path.reserve(nframes, kNccfVoicedSlots, costscale)) return -1;
  const double globalpeak = peakmagnitude(xf);

  for (uint32_t k = 0; k < nframes; ++k) {
    const int64_t c = static_cast<int64_t>(first) + static_cast<int64_t>(k) * lframe;
    const int64_t start = c - h - span;
    std::fill(seg.begin(), seg.end(), 0.0);
    std::fill(ref.begin(), ref.end(), 0.0);
    double mean = 0.0;
    uint32_t inside = 0;
    for (uint32_t j = 0; j < S; ++j) {
      const int64_t i = start + j;
      if (i < 0 || i >= static_cast<int64_t>(n)) continue;
      seg[j] = xf[static_cast<size_t>(i)];
      mean += seg[j];
      ++inside;
    }
    if (inside) mean /= inside;
    double localpeak = 0.0;
    energy[0] = 0.0;
    for (uint32_t j = 0; j < S; ++j) {
      const int64_t i = start + j;
      if (i >= 0 && i < static_cast<int64_t>(n)) seg[j] -= mean;
      energy[j + 1] = energy[j] + seg[j] * seg[j];
      if (j >= span && j < span + W) {
        ref[j - span] = seg[j];
        if (std::fabs(seg[j]) > localpeak) localpeak = std::fabs(seg[j]);
      }
    }
    realfft(static_cast<int>(N), seg.data());
    realfft(static_cast<int>(N), ref.data());
    for (uint32_t b = 0; b <= N / 2; ++b) {
      const double sr = seg[2 * b], si = seg[2 * b + 1], rr = ref[2 * b], ri = ref[2 * b + 1];
      seg[2 * b] = sr * rr + si * ri;
      seg[2 * b + 1] = si * rr - sr * ri;
    }
    irealfft(static_cast<int>(N), seg.data());
    // seg[t] = N sum_j ref[j] x[start + j + t]; lag tau at t = span +- tau.
    const double eref = energy[span + W] - energy[span];
    const double floor = kNccfEnergyFloor * energy[S] / S * W;
    const double unscale = 1.0 / (N * std::sqrt(eref + floor));  // the transform's N too
    for (uint32_t tau = lowlag - 1; tau <= highlag + 1; ++tau) {
      const double ef = energy[span + tau + W] - energy[span + tau];
      const double eb = energy[span - tau + W] - energy[span - tau];
      const double pf = seg[span + tau] * unscale / std::sqrt(ef + floor);
      const double pb = seg[span - tau] * unscale / std::sqrt(eb + floor);
      const double v = 0.5 * (pf + pb);
      phi[tau] = v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
    }

    path.open(unvoicedstrength(localpeak, globalpeak, kNccfVoicingThreshold,
                               kNccfSilenceThreshold));
    for (uint32_t m = lowlag; m <= highlag; ++m) {
      if (!(phi[m] > kNccfPeakFloor && phi[m] >= phi[m - 1] && phi[m] > phi[m + 1])) continue;
      double coeffs[3];
      parabfitpoints(phi[m - 1], phi[m], phi[m + 1], coeffs);
      double dx = parabextx(coeffs);
      double rho = parabexty(coeffs);
      if (!(std::fabs(dx) <= 1.0)) {
        dx = 0.0;
        rho = phi[m];
      }
      if (rho > 1.0) rho = 1.0;
      const double period = (m + dx) / fs;
      // The octave cost chooses the candidates and stays in the path search.
      const double strength = rho - kNccfOctaveCost * std::log2(f0min * period);
      path.offer(1.0 / period, strength, strength);
    }
    path.close();
  }
  path.trace(f0);
  elimislands(nframes, f0, fs, lframe);
  return 0;
}

}  // namespace zub
