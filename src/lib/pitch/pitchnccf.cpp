// The cross-correlation pitch tracker (getpitchnccf).
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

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
// A frame this periodic has its loudness judged by its energy, not its peak: see
// windowloudness below.
constexpr double kNccfClearPeriodicity = 0.95;
constexpr double kNccfEnergyFloor = 1e-6;  // of the segment's mean window energy
constexpr int kNccfVoicedSlots = 7;
// The checks after the path search (checkruns below), on the unfiltered signal: the
// tracker's band keeps low-frequency noise whole, where its higher partials, uncorrelated,
// make it plainly aperiodic.
constexpr double kRunWindow = 0.050;   // s, at least; three periods of f0min if longer
constexpr double kRunFloor = 0.5;      // a voiced run whose mean correlation is below ...
// ... where the signal's floor is broadband noise, with each frame's correlation taken
// clear of the floor's share of its energy (checkruns, step 1):
constexpr double kFloorPercentile = 0.1;  // the floor: this share of the frames lie below
constexpr uint32_t kFloorStride = 4;      // frames apart whose energies make the floor
constexpr double kHighBand = 4000.0;      // Hz; above it voiced speech holds little energy
constexpr double kWhiteFloor = 0.5;       // a floor this flat (high band, taken as flat
                                          // to fs/2, against its whole energy) is white
constexpr double kMaxNoiseShare = 0.5;    // the share taken off at most (0 dB SNR)
// The band filter takes six breakpoints: the last three all pass, up to any rate.
constexpr double kHighBandFreqs[] = {0.0, kHighBand - 400.0, kHighBand, 1000000.0 - 2.0,
                                     1000000.0 - 1.0, 1000000.0};
constexpr double kHighBandGains[] = {-80.0, -80.0, 0.0, 0.0, 0.0, 0.0};
constexpr double kEdgeWindow = 0.020;  // s, at least; 1.5 periods of f0min if longer
constexpr double kEdgeFloor = 0.7;     // an unvoiced neighbour of a run at or above ...
constexpr int kEdgeFrames = 2;         // ... up to this many frames on each side
constexpr double kEdgeLagSpan = 0.1;   // lags within 10 % of the neighbour's period
constexpr double kNccfBandFreqs[] = {0.0, 45.0, 55.0, kNccfPassTop, kNccfStopLow, 1000000.0};
constexpr double kNccfBandGains[] = {-30.0, -30.0, 0.0, 0.0, -30.0, -30.0};

// The normalised autocorrelation of the signal under a Hann window of `duration` s (or
// `periods` periods of f0min if longer) centred on a frame: sum s(j) s(j+m) / sum s(j)^2,
// divided by the window's own normalised autocorrelation at m (so that a periodic signal
// scores near 1 at its period), s the windowed signal less its mean, zero outside the
// signal.
class WindowCorrelation {
 public:
  bool reserve(double fs, double f0min, double duration, double periods) {
    const uint32_t L = std::max(getwinlengthdurodd(duration, fs),
                                getwinlengthnperiodsodd(periods, f0min, fs));
    try {
      w_.resize(L);
      s_.resize(L);
      wac_.assign(L, std::numeric_limits<double>::quiet_NaN());
    } catch (const std::bad_alloc&) {
      return false;
    }
    winhanning(w_.data(), L, 0);
    wenergy_ = 0.0;
    for (double v : w_) wenergy_ += v * v;
    return true;
  }
  // Loads the frame centred on sample c of x [n]; false when it holds no energy.
  bool load(const double* x, uint32_t n, int64_t c) {
    const int64_t L = static_cast<int64_t>(w_.size()), start = c - L / 2;
    // The window's samples inside the signal: j0 <= j < j1.
    const int64_t j0 = std::clamp<int64_t>(-start, 0, L);
    const int64_t j1 = std::clamp<int64_t>(static_cast<int64_t>(n) - start, j0, L);
    double mean = 0.0;
    for (int64_t j = j0; j < j1; ++j) mean += x[start + j];
    if (j1 > j0) mean /= static_cast<double>(j1 - j0);
    std::fill(s_.begin(), s_.end(), 0.0);
    energy_ = 0.0;
    for (int64_t j = 0; j < L; ++j) {
      if (j >= j0 && j < j1) s_[j] = w_[j] * (x[start + j] - mean);
      energy_ += s_[j] * s_[j];
    }
    return energy_ > 0.0;
  }
  // The loaded frame's energy under the window.
  double energy() const { return energy_; }
  // The correlation at the whole lag m (0 beyond the window).
  double at(uint32_t m) const {
    if (m >= s_.size() || !(energy_ > 0.0)) return 0.0;
    double r = 0.0;
    for (size_t j = 0; j + m < s_.size(); ++j) r += s_[j] * s_[j + m];
    const double wr = windowat(m);
    return wr > 0.0 ? r / energy_ / (wr / wenergy_) : 0.0;
  }
  // At a lag of T samples, linear between the whole lags around it.
  double atlag(double T) const {
    const double m = std::floor(T);
    if (!(m >= 0.0) || m + 1.0 >= static_cast<double>(s_.size())) return 0.0;
    const double a = T - m;
    const uint32_t i = static_cast<uint32_t>(m);
    return (1.0 - a) * at(i) + a * at(i + 1);
  }
  // The highest peak within kEdgeLagSpan of the lag T: (lag refined by a parabola, value).
  std::pair<double, double> peaknear(double T) const {
    const uint32_t lo = static_cast<uint32_t>(std::max(2.0, std::floor(T * (1.0 - kEdgeLagSpan))));
    const uint32_t hi = static_cast<uint32_t>(std::ceil(T * (1.0 + kEdgeLagSpan)));
    double best = 0.0, bestlag = T;
    double prev = at(lo - 1), here = at(lo);
    for (uint32_t m = lo; m <= hi && m + 1 < s_.size(); ++m) {
      const double next = at(m + 1);
      if (here > best && here >= prev && here > next) {
        double coeffs[3];
        parabfitpoints(prev, here, next, coeffs);
        const double dx = parabextx(coeffs);
        best = here;
        bestlag = std::fabs(dx) <= 1.0 ? m + dx : m;
        if (std::fabs(dx) <= 1.0) best = std::min(1.0, parabexty(coeffs));
      }
      prev = here;
      here = next;
    }
    return {bestlag, best};
  }

 private:
  // The window's own autocorrelation at m, the same for every frame: made on first use.
  double windowat(uint32_t m) const {
    if (std::isnan(wac_[m])) {
      double wr = 0.0;
      for (size_t j = 0; j + m < w_.size(); ++j) wr += w_[j] * w_[j + m];
      wac_[m] = wr;
    }
    return wac_[m];
  }

  std::vector<double> w_, s_;
  mutable std::vector<double> wac_;  // NaN until windowat(m) has made it
  double energy_ = 0.0, wenergy_ = 0.0;
};

// The root-mean-square of the band-filtered signal xf [n] over each frame's reference
// window (w samples centred on the frame, zero outside the signal), and their largest.
// The unvoiced candidate's loudness term compares a frame's peak with the signal's, which
// holds a voice of few harmonics against the in-phase peaks of a low voice of many: the
// top of a wide glide, whose peaks were 31 dB below the signal's but whose energy was 27 dB
// below the loudest frame's, lost whole voiced runs at correlations of 0.999. A clearly periodic frame
// (kNccfClearPeriodicity) is judged by its energy against the loudest frame's; other
// frames keep the peak, which keeps quiet, half-periodic voicing edges unvoiced.
// Empty when memory fails.
std::vector<double> windowloudness(const std::vector<double>& xf, double lframe, uint32_t first,
                                   uint32_t nframes, uint32_t w, double* loudest) {
  std::vector<double> rms;
  std::vector<double> cumulative;
  try {
    rms.resize(nframes);
    cumulative.resize(xf.size() + 1);
  } catch (const std::bad_alloc&) {
    return {};
  }
  cumulative[0] = 0.0;
  for (size_t i = 0; i < xf.size(); ++i) cumulative[i + 1] = cumulative[i] + xf[i] * xf[i];
  const int64_t n = static_cast<int64_t>(xf.size());
  const int64_t h = w / 2;
  *loudest = 0.0;
  for (uint32_t k = 0; k < nframes; ++k) {
    const int64_t c = static_cast<int64_t>(framecentre(first, k, lframe));
    const int64_t a = std::clamp<int64_t>(c - h, 0, n), b = std::clamp<int64_t>(c + h + 1, 0, n);
    // The difference of running sums may round below 0 where the window is silent.
    rms[k] = std::sqrt(std::max(0.0, cumulative[b] - cumulative[a]) / w);
    *loudest = std::max(*loudest, rms[k]);
  }
  return rms;
}

// The checks of a traced track f0 [nframes] (Hz, 0 unvoiced) of x [n]:
// 1. a voiced run whose mean correlation at its f0 over 50 ms windows is below kRunFloor
//    becomes unvoiced. The tracker's 10 ms window finds narrow-band noise periodic often
//    enough to make runs of it voiced; over 50 ms such noise loses its correlation where
//    speech keeps it (alsa-utils' Noise.wav: 86 voiced frames before, 6 after). In
//    broadband noise a voiced frame's correlation falls to the voice's share of its
//    energy (0.5 at 0 dB SNR): where the signal's floor is white, each frame's
//    correlation is divided by 1 less the floor's share of its energy (at most half),
//    which keeps voice in white noise at 0 dB (misses 10 % of the voiced frames before,
//    0.6 % after) and leaves narrow-band noise, babble and clean speech as they were.
// 2. each remaining run grows by up to kEdgeFrames unvoiced frames on each side whose
//    correlation over 20 ms windows, at a peak within 10 % of the neighbour's period,
//    reaches kEdgeFloor: the quiet, creaky ends of low voices, where the unvoiced
//    candidate's loudness term outweighs a clear periodicity.
// Returns 0, -1 when memory fails, kCancelled once cancel is set.
int checkruns(const double* x, uint32_t n, double fs, double lframe, uint32_t first,
              uint32_t nframes, double f0min, double f0max, double* f0, const cancelflag* cancel) {
  WindowCorrelation runwindow, edgewindow;
  if (!runwindow.reserve(fs, f0min, kRunWindow, 3.0) ||
      !edgewindow.reserve(fs, f0min, kEdgeWindow, 1.5))
    return -1;
  auto centre = [&](uint32_t k) {
    return static_cast<int64_t>(framecentre(first, k, lframe));
  };
  // The floor's energy under the run window, when it is white: 0 otherwise (or where
  // the rate leaves no high band), so that the correlations stand as measured.
  double whitefloor = 0.0;
  if (fs / 2 > kHighBand * 1.5 &&
      std::any_of(f0, f0 + nframes, [](double v) { return v != 0.0; })) {
    const std::vector<double> high =
        bandfiltered(x, n, fs, kHighBandFreqs, kHighBandGains, cancel);
    if (high.size() != n) return cancelled(cancel) ? kCancelled : -1;
    // Every kFloorStride-th frame: the windows overlap by far more than that.
    const uint32_t sampled = (nframes - 1) / kFloorStride + 1;
    std::vector<double> whole, band;
    try {
      whole.assign(sampled, 0.0);
      band.assign(sampled, 0.0);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    for (uint32_t s = 0; s < sampled; ++s) {
      if (runwindow.load(x, n, centre(s * kFloorStride))) whole[s] = runwindow.energy();
      if (runwindow.load(high.data(), n, centre(s * kFloorStride))) band[s] = runwindow.energy();
    }
    const auto floorof = [](std::vector<double>& e) {
      const auto at = e.begin() + static_cast<ptrdiff_t>(kFloorPercentile * e.size());
      std::nth_element(e.begin(), at, e.end());
      return *at;
    };
    // A broadband noise lies under every frame, fricatives come and go: the floors are
    // the steady parts. The high band's floor, taken as flat up to fs/2, against the
    // whole floor: near 1 for white noise, 0.2 for alsa-utils' Noise.wav (its energy low),
    // 0 to 0.06 for speech with pauses.
    const double wholefloor = floorof(whole);
    const double highfloor = floorof(band) * (fs / 2) / (fs / 2 - kHighBand);
    if (wholefloor > 0.0 && highfloor >= kWhiteFloor * wholefloor) whitefloor = highfloor;
  }
  for (uint32_t i = 0; i < nframes;) {
    if (f0[i] == 0.0) {
      ++i;
      continue;
    }
    if (cancelled(cancel)) return kCancelled;
    uint32_t j = i;
    double sum = 0.0;
    for (; j < nframes && f0[j] != 0.0; ++j)
      if (runwindow.load(x, n, centre(j))) {
        // Periodic voice plus white noise correlates at the voice's share of the energy.
        const double share = std::min(kMaxNoiseShare, whitefloor / runwindow.energy());
        sum += runwindow.atlag(fs / f0[j]) / (1.0 - share);
      }
    if (sum < kRunFloor * (j - i))
      for (uint32_t k = i; k < j; ++k) f0[k] = 0.0;
    i = j;
  }
  // Grows a run from its edge frame `from` one frame at a time in direction step.
  auto grow = [&](uint32_t from, int step) {
    for (int g = 0; g < kEdgeFrames; ++g) {
      const int64_t k = static_cast<int64_t>(from) + step;
      if (k < 0 || k >= static_cast<int64_t>(nframes) || f0[k] != 0.0) return;
      // Not into a frame next to another run: the two runs are joined by the search or not.
      const int64_t beyond = k + step;
      if (beyond >= 0 && beyond < static_cast<int64_t>(nframes) && f0[beyond] != 0.0) return;
      if (!edgewindow.load(x, n, centre(static_cast<uint32_t>(k)))) return;
      const auto [lag, r] = edgewindow.peaknear(fs / f0[from]);
      const double f = fs / lag;
      if (r < kEdgeFloor || !(f >= f0min && f <= f0max)) return;
      f0[k] = f;
      from = static_cast<uint32_t>(k);
    }
  };
  for (uint32_t i = 0; i < nframes; ++i) {
    if (f0[i] == 0.0) continue;
    uint32_t j = i;
    while (j + 1 < nframes && f0[j + 1] != 0.0) ++j;
    grow(i, -1);
    grow(j, +1);
    while (j + 1 < nframes && f0[j + 1] != 0.0) ++j;  // past what the right edge grew
    i = j;
  }
  return 0;
}

}  // namespace

int getpitchnccf(const double* x, uint32_t n, double fs, double lframe, uint32_t first,
                 uint32_t nframes, double f0min, double f0max, double* f0, const cancelflag* cancel) {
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

  const std::vector<double> xf = bandfiltered(x, n, fs, kNccfBandFreqs, kNccfBandGains, cancel);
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
  if (xf.size() != n) return cancelled(cancel) ? kCancelled : -1;
  if (!path.reserve(nframes, kNccfVoicedSlots, costscale, cancel)) return -1;
  const double globalpeak = peakmagnitude(xf);
  double loudest = 0.0;
  const std::vector<double> loudness = windowloudness(xf, lframe, first, nframes, W, &loudest);
  if (loudness.size() != nframes) return -1;

  for (uint32_t k = 0; k < nframes; ++k) {
    const int64_t c = static_cast<int64_t>(framecentre(first, k, lframe));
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

    const double clearest = *std::max_element(phi.begin() + lowlag, phi.begin() + highlag + 1);
    const bool clear = clearest >= kNccfClearPeriodicity;
    if (!path.open(unvoicedstrength(clear ? loudness[k] : localpeak, clear ? loudest : globalpeak,
                                    kNccfVoicingThreshold, kNccfSilenceThreshold)))
      return kCancelled;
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
      path.offer(1.0 / period, strength);
    }
    path.close();
  }
  path.trace(f0);
  if (const int status = checkruns(x, n, fs, lframe, first, nframes, f0min, f0max, f0, cancel);
      status != 0)
    return status;
  elimislands(nframes, f0, fs, lframe);
  return 0;
}

}  // namespace zub
