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
  // Loads the frame centred on sample c of a signal of n samples, of which x [i - base]
  // holds sample i wherever the window reaches (c - reach() .. c + reach() within the
  // signal); false when it holds no energy.
  bool load(const double* x, uint64_t base, uint64_t n, int64_t c) {
    const int64_t L = static_cast<int64_t>(w_.size()), start = c - L / 2;
    const int64_t offset = start - static_cast<int64_t>(base);  // x [offset + j]: start + j
    // The window's samples inside the signal: j0 <= j < j1.
    const int64_t j0 = std::clamp<int64_t>(-start, 0, L);
    const int64_t j1 = std::clamp<int64_t>(static_cast<int64_t>(n) - start, j0, L);
    double mean = 0.0;
    for (int64_t j = j0; j < j1; ++j) mean += x[offset + j];
    if (j1 > j0) mean /= static_cast<double>(j1 - j0);
    std::fill(s_.begin(), s_.end(), 0.0);
    energy_ = 0.0;
    for (int64_t j = 0; j < L; ++j) {
      if (j >= j0 && j < j1) s_[j] = w_[j] * (x[offset + j] - mean);
      energy_ += s_[j] * s_[j];
    }
    return energy_ > 0.0;
  }
  // Samples either side of the centre that load reads.
  uint32_t reach() const { return static_cast<uint32_t>(w_.size() / 2); }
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

// The root-mean-square of a band-filtered signal of n samples over the reference window of
// w samples centred on sample c (zero outside the signal), from its running sums of
// squares: sums [i - base] = the sum of the squares of samples 0 .. i - 1, for i from
// c - w/2 to c + w/2 + 1 within 0 .. n. The unvoiced candidate's loudness term compares a
// frame's peak with the signal's, which holds a voice of few harmonics against the in-phase
// peaks of a low voice of many: the top of a wide glide, whose peaks were 31 dB below the
// signal's but whose energy was 27 dB below the loudest frame's, lost whole voiced runs at
// correlations of 0.999. A clearly periodic frame (kNccfClearPeriodicity) is judged by its
// energy against the loudest frame's; other frames keep the peak, which keeps quiet,
// half-periodic voicing edges unvoiced.
double windowrms(const double* sums, uint64_t base, uint64_t n, uint64_t c, uint32_t w) {
  const int64_t h = w / 2, last = static_cast<int64_t>(n), centre = static_cast<int64_t>(c);
  const int64_t a = std::clamp<int64_t>(centre - h, 0, last);
  const int64_t b = std::clamp<int64_t>(centre + h + 1, 0, last);
  const int64_t o = static_cast<int64_t>(base);
  // The difference of running sums may round below 0 where the window is silent.
  return std::sqrt(std::max(0.0, sums[b - o] - sums[a - o]) / w);
}

// The run checks' share of the white floor (checkruns, step 1): the floor's energy under
// the run window where it is white, from the energies of the signal (whole) and of its
// high band (band) under that window at every kFloorStride-th frame; 0 otherwise. The
// vectors are reordered.
double whitefloorof(std::vector<double>& whole, std::vector<double>& band, double fs) {
  if (whole.empty()) return 0.0;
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
  return wholefloor > 0.0 && highfloor >= kWhiteFloor * wholefloor ? highfloor : 0.0;
}

// Whether the rate leaves a high band for the white floor.
bool hashighband(double fs) { return fs / 2 > kHighBand * 1.5; }

// The two windows of the checks after the path search.
struct RunWindows {
  WindowCorrelation run, edge;
  bool reserve(double fs, double f0min) {
    return run.reserve(fs, f0min, kRunWindow, 3.0) && edge.reserve(fs, f0min, kEdgeWindow, 1.5);
  }
  // A voiced frame's share of its run's mean correlation: its correlation at f0 Hz over
  // the run window centred on c (of x as load takes it), taken clear of the white floor's
  // share of its energy; 0 where the window is silent.
  double runshare(const double* x, uint64_t base, uint64_t n, uint64_t c, double f0, double fs,
                  double whitefloor) {
    if (!run.load(x, base, n, static_cast<int64_t>(c))) return 0.0;
    // Periodic voice plus white noise correlates at the voice's share of the energy.
    const double share = std::min(kMaxNoiseShare, whitefloor / run.energy());
    return run.atlag(fs / f0) / (1.0 - share);
  }
  // The f0 (Hz) an unvoiced frame centred on c takes from its voiced neighbour's f0 when
  // it grows the neighbour's run (checkruns, step 2), 0 when it does not.
  double edgef0(const double* x, uint64_t base, uint64_t n, uint64_t c, double neighbour,
                double fs, double f0min, double f0max) {
    if (!edge.load(x, base, n, static_cast<int64_t>(c))) return 0.0;
    const auto [lag, r] = edge.peaknear(fs / neighbour);
    const double f = fs / lag;
    if (r < kEdgeFloor || !(f >= f0min && f <= f0max)) return 0.0;
    return f;
  }
  // Samples either side of a centre that the checks read.
  uint32_t reach() const { return std::max(run.reach(), edge.reach()); }
};

// Grows a run of the track f0 [0 .. nframes) from its edge frame `from` one frame at a time
// in direction step (checkruns, step 2); edgef0(k, neighbour) gives frame k's f0 from its
// neighbour's.
// f0: a track (a pointer, or a view of a stream's frames) indexed by frame number.
template <typename Track, typename EdgeF0>
void growrun(Track f0, uint64_t nframes, uint64_t from, int step, EdgeF0 edgef0) {
  for (int g = 0; g < kEdgeFrames; ++g) {
    const int64_t k = static_cast<int64_t>(from) + step;
    if (k < 0 || k >= static_cast<int64_t>(nframes) || f0[k] != 0.0) return;
    // Not into a frame next to another run: the two runs are joined by the search or not.
    const int64_t beyond = k + step;
    if (beyond >= 0 && beyond < static_cast<int64_t>(nframes) && f0[beyond] != 0.0) return;
    const double f = edgef0(static_cast<uint64_t>(k), f0[static_cast<int64_t>(from)]);
    if (f == 0.0) return;
    f0[k] = f;
    from = static_cast<uint64_t>(k);
  }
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
  RunWindows windows;
  if (!windows.reserve(fs, f0min)) return -1;
  auto centre = [&](uint32_t k) { return framecentre(first, k, lframe); };
  // The floor's energy under the run window, when it is white: 0 otherwise (or where
  // the rate leaves no high band), so that the correlations stand as measured.
  double whitefloor = 0.0;
  if (hashighband(fs) && std::any_of(f0, f0 + nframes, [](double v) { return v != 0.0; })) {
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
    WindowCorrelation& w = windows.run;
    for (uint32_t s = 0; s < sampled; ++s) {
      const int64_t c = static_cast<int64_t>(centre(s * kFloorStride));
      if (w.load(x, 0, n, c)) whole[s] = w.energy();
      if (w.load(high.data(), 0, n, c)) band[s] = w.energy();
    }
    whitefloor = whitefloorof(whole, band, fs);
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
      sum += windows.runshare(x, 0, n, centre(j), f0[j], fs, whitefloor);
    if (sum < kRunFloor * (j - i))
      for (uint32_t k = i; k < j; ++k) f0[k] = 0.0;
    i = j;
  }
  const auto edgef0 = [&](uint64_t k, double neighbour) {
    return windows.edgef0(x, 0, n, centre(static_cast<uint32_t>(k)), neighbour, fs, f0min, f0max);
  };
  for (uint32_t i = 0; i < nframes; ++i) {
    if (f0[i] == 0.0) continue;
    uint32_t j = i;
    while (j + 1 < nframes && f0[j + 1] != 0.0) ++j;
    growrun(f0, nframes, i, -1, edgef0);
    growrun(f0, nframes, j, +1, edgef0);
    while (j + 1 < nframes && f0[j + 1] != 0.0) ++j;  // past what the right edge grew
    i = j;
  }
  return 0;
}

}  // namespace

bool NccfFrames::init(double fs, double f0min, double f0max) {
  fs_ = fs;
  f0min_ = f0min;
  lowlag_ = nccflowlag(fs, f0max);
  highlag_ = static_cast<uint32_t>(std::floor(fs / f0min));
  W_ = getwinlengthdurodd(kNccfWindow, fs);
  h_ = W_ / 2;
  span_ = highlag_ + 1;  // lags -span..span
  S_ = W_ + 2 * span_;   // segment length
  N_ = getwinlengthceilpot2(S_);
  try {
    seg_.resize(static_cast<size_t>(N_) + 2);
    ref_.resize(static_cast<size_t>(N_) + 2);
    energy_.resize(static_cast<size_t>(S_) + 1);
    phi_.resize(span_ + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool NccfFrames::frame(const double* xf, uint64_t base, uint64_t n, uint64_t c, double loud,
                       double loudest, double globalpeak, CandidatePath& path) {
  const int64_t start = static_cast<int64_t>(c) - h_ - span_;
  const int64_t last = static_cast<int64_t>(n), offset = start - static_cast<int64_t>(base);
  std::fill(seg_.begin(), seg_.end(), 0.0);
  std::fill(ref_.begin(), ref_.end(), 0.0);
  double mean = 0.0;
  uint32_t inside = 0;
  for (uint32_t j = 0; j < S_; ++j) {
    const int64_t i = start + j;
    if (i < 0 || i >= last) continue;
    seg_[j] = xf[offset + j];
    mean += seg_[j];
    ++inside;
  }
  if (inside) mean /= inside;
  double localpeak = 0.0;
  energy_[0] = 0.0;
  for (uint32_t j = 0; j < S_; ++j) {
    const int64_t i = start + j;
    if (i >= 0 && i < last) seg_[j] -= mean;
    energy_[j + 1] = energy_[j] + seg_[j] * seg_[j];
    if (j >= span_ && j < span_ + W_) {
      ref_[j - span_] = seg_[j];
      if (std::fabs(seg_[j]) > localpeak) localpeak = std::fabs(seg_[j]);
    }
  }
  realfft(static_cast<int>(N_), seg_.data());
  realfft(static_cast<int>(N_), ref_.data());
  for (uint32_t b = 0; b <= N_ / 2; ++b) {
    const double sr = seg_[2 * b], si = seg_[2 * b + 1], rr = ref_[2 * b], ri = ref_[2 * b + 1];
    seg_[2 * b] = sr * rr + si * ri;
    seg_[2 * b + 1] = si * rr - sr * ri;
  }
  irealfft(static_cast<int>(N_), seg_.data());
  // seg[t] = N sum_j ref[j] x[start + j + t]; lag tau at t = span +- tau.
  const double eref = energy_[span_ + W_] - energy_[span_];
  const double floor = kNccfEnergyFloor * energy_[S_] / S_ * W_;
  const double unscale = 1.0 / (N_ * std::sqrt(eref + floor));  // the transform's N too
  for (uint32_t tau = lowlag_ - 1; tau <= highlag_ + 1; ++tau) {
    const double ef = energy_[span_ + tau + W_] - energy_[span_ + tau];
    const double eb = energy_[span_ - tau + W_] - energy_[span_ - tau];
    const double pf = seg_[span_ + tau] * unscale / std::sqrt(ef + floor);
    const double pb = seg_[span_ - tau] * unscale / std::sqrt(eb + floor);
    const double v = 0.5 * (pf + pb);
    phi_[tau] = v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
  }

  const double clearest = *std::max_element(phi_.begin() + lowlag_, phi_.begin() + highlag_ + 1);
  const bool clear = clearest >= kNccfClearPeriodicity;
  if (!path.open(unvoicedstrength(clear ? loud : localpeak, clear ? loudest : globalpeak,
                                  kNccfVoicingThreshold, kNccfSilenceThreshold)))
    return false;
  for (uint32_t m = lowlag_; m <= highlag_; ++m) {
    if (!(phi_[m] > kNccfPeakFloor && phi_[m] >= phi_[m - 1] && phi_[m] > phi_[m + 1])) continue;
    double coeffs[3];
    parabfitpoints(phi_[m - 1], phi_[m], phi_[m + 1], coeffs);
    double dx = parabextx(coeffs);
    double rho = parabexty(coeffs);
    if (!(std::fabs(dx) <= 1.0)) {
      dx = 0.0;
      rho = phi_[m];
    }
    if (rho > 1.0) rho = 1.0;
    const double period = (m + dx) / fs_;
    // The octave cost chooses the candidates and stays in the path search.
    const double strength = rho - kNccfOctaveCost * std::log2(f0min_ * period);
    path.offer(1.0 / period, strength);
  }
  path.close();
  return true;
}

int getpitchnccf(const double* x, uint32_t n, double fs, double lframe, uint32_t first,
                 uint32_t nframes, double f0min, double f0max, double* f0, const cancelflag* cancel) {
  if (!trackable(n, fs, lframe, first, nframes, f0min, f0max)) return -1;
  const double costscale = fs * 0.01 / lframe;
  if (!pitchrangeusable(1, fs, f0min, f0max)) return -1;
  NccfFrames frames;
  if (!frames.init(fs, f0min, f0max)) return -1;
  const std::vector<double> xf = bandfiltered(x, n, fs, kNccfBandFreqs, kNccfBandGains, cancel);
  CandidatePath path;
  std::vector<double> sums;
  try {
    sums.resize(static_cast<size_t>(n) + 1);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (xf.size() != n) return cancelled(cancel) ? kCancelled : -1;
  if (!path.reserve(nframes, kNccfVoicedSlots, costscale, cancel)) return -1;
  const double globalpeak = peakmagnitude(xf);
  sums[0] = 0.0;
  for (size_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + xf[i] * xf[i];
  double loudest = 0.0;
  for (uint32_t k = 0; k < nframes; ++k)
    loudest = std::max(loudest, windowrms(sums.data(), 0, n, framecentre(first, k, lframe),
                                          frames.window()));
  for (uint32_t k = 0; k < nframes; ++k) {
    const uint64_t c = framecentre(first, k, lframe);
    if (!frames.frame(xf.data(), 0, n, c, windowrms(sums.data(), 0, n, c, frames.window()),
                      loudest, globalpeak, path))
      return kCancelled;
  }
  path.trace(f0);
  if (const int status = checkruns(x, n, fs, lframe, first, nframes, f0min, f0max, f0, cancel);
      status != 0)
    return status;
  elimislands(nframes, f0, fs, lframe);
  return 0;
}

// --- As the samples come ---------------------------------------------------------------------

namespace pitchtrack {

namespace {

// Drops the samples of buf (holding samples base ..) before keep.
void dropbefore(std::vector<double>& buf, uint64_t& base, uint64_t keep) {
  if (keep <= base) return;
  const size_t drop = static_cast<size_t>(std::min<uint64_t>(keep - base, buf.size()));
  buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(drop));
  base += drop;
}

// A band-filtered signal as it comes, with its running sums of squares (windowrms'): xf
// holds samples base .., sums [i - base] the sum of squares of samples 0 .. i - 1.
struct FilteredSignal {
  fftfilterstream filter;
  std::vector<double> xf, sums{0.0}, more;
  uint64_t base = 0;
  void take() {
    for (double v : more) {
      xf.push_back(v);
      sums.push_back(sums.back() + v * v);
    }
    more.clear();
  }
  void push(const double* x, size_t count) {
    filter.push(x, count, more);
    take();
  }
  void finish() {
    filter.finish(more);
    take();
  }
  uint64_t have() const { return base + xf.size(); }
  void dropbefore(uint64_t keep) {
    const uint64_t before = base;
    pitchtrack::dropbefore(xf, base, keep);
    sums.erase(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(base - before));
  }
};

// The frame count of a signal of n samples at lframe.
uint64_t framesof(uint64_t n, double lframe) {
  if (n > std::numeric_limits<uint32_t>::max()) return 0;
  const int count = getnumanalysisframes(static_cast<uint32_t>(n), lframe, 0);
  return count < 0 ? 0 : static_cast<uint64_t>(count);
}

}  // namespace

struct NccfReference::state {
  double fs = 0, lframe = 0;
  FilteredSignal band;
  fftfilterstream highfilter;
  bool floor = false;  // the rate leaves a high band
  WindowCorrelation run;
  uint32_t W = 0;
  std::vector<double> x, high, more, whole, bandenergy;
  uint64_t xbase = 0, highbase = 0, received = 0;
  uint64_t next = 0, nextsample = 0;
  double peak = 0.0, loudest = 0.0;

  // The loudest frame and the floor's energies as far as the samples reach (all at the end).
  void measure(bool end) {
    const uint64_t frames = end ? framesof(received, lframe) : std::numeric_limits<uint64_t>::max();
    const uint32_t h = W / 2;
    for (; next < frames; ++next) {
      const uint64_t c = framecentre(0, next, lframe);
      if (!end && c + h + 1 > band.have()) break;
      loudest = std::max(loudest, windowrms(band.sums.data(), band.base, end ? received : band.have(),
                                            c, W));
    }
    // The running sums the next frame's window starts at.
    const uint64_t c = framecentre(0, next, lframe);
    band.dropbefore(c > h ? c - h : 0);
    if (!floor) return;
    const uint64_t sampled = end ? (frames == 0 ? 0 : (frames - 1) / kFloorStride + 1)
                                 : std::numeric_limits<uint64_t>::max();
    const uint64_t highhave = highbase + high.size();
    for (; nextsample < sampled; ++nextsample) {
      const uint64_t c = framecentre(0, nextsample * kFloorStride, lframe);
      if (!end && (c + run.reach() + 1 > received || c + run.reach() + 1 > highhave)) break;
      const uint64_t n = received;
      whole.push_back(run.load(x.data(), xbase, n, static_cast<int64_t>(c)) ? run.energy() : 0.0);
      bandenergy.push_back(run.load(high.data(), highbase, n, static_cast<int64_t>(c)) ? run.energy()
                                                                                       : 0.0);
    }
    const uint64_t cs = framecentre(0, nextsample * kFloorStride, lframe);
    const uint64_t keep = cs > run.reach() ? cs - run.reach() : 0;
    pitchtrack::dropbefore(x, xbase, keep);
    pitchtrack::dropbefore(high, highbase, keep);
  }
};

NccfReference::NccfReference() = default;
NccfReference::~NccfReference() = default;

bool NccfReference::open(double fs, double lframe, double f0min) {
  s_.reset();
  try {
    auto s = std::make_unique<state>();
    s->fs = fs;
    s->lframe = lframe;
    s->W = getwinlengthdurodd(kNccfWindow, fs);
    s->floor = hashighband(fs);
    if (!s->band.filter.open(fs, bandfiltersize(fs), kNccfBandFreqs, kNccfBandGains) ||
        (s->floor && (!s->highfilter.open(fs, bandfiltersize(fs), kHighBandFreqs, kHighBandGains) ||
                      !s->run.reserve(fs, f0min, kRunWindow, 3.0))))
      return false;
    s_ = std::move(s);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool NccfReference::push(const double* x, size_t count) {
  if (!s_) return false;
  state& s = *s_;
  try {
    const size_t before = s.band.xf.size();
    s.band.push(x, count);
    for (size_t i = before; i < s.band.xf.size(); ++i) s.peak = std::max(s.peak, std::fabs(s.band.xf[i]));
    s.received += count;
    if (s.floor) {
      s.x.insert(s.x.end(), x, x + count);
      s.more.clear();
      s.highfilter.push(x, count, s.more);
      s.high.insert(s.high.end(), s.more.begin(), s.more.end());
    }
    s.measure(false);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool NccfReference::finish(pitchreference& reference) {
  if (!s_) return false;
  state& s = *s_;
  try {
    const size_t before = s.band.xf.size();
    s.band.finish();
    for (size_t i = before; i < s.band.xf.size(); ++i) s.peak = std::max(s.peak, std::fabs(s.band.xf[i]));
    if (s.floor) {
      s.more.clear();
      s.highfilter.finish(s.more);
      s.high.insert(s.high.end(), s.more.begin(), s.more.end());
    }
    s.measure(true);
  } catch (const std::bad_alloc&) {
    return false;
  }
  reference.known = true;
  reference.peak = s.peak;
  reference.loudest = s.loudest;
  reference.whitefloor = s.floor ? whitefloorof(s.whole, s.bandenergy, s.fs) : 0.0;
  s_.reset();
  return true;
}

struct NccfStream::state {
  double fs = 0, lframe = 0, f0min = 0, f0max = 0;
  bool live = false;
  pitchreference reference;
  uint32_t lookahead = 1, runhold = 1, floorhistory = 1;
  FilteredSignal band;
  NccfFrames frames;
  RunWindows windows;
  CandidatePath path;
  IslandStream islands;
  LiveIslands liveislands;
  uint64_t received = 0;
  std::vector<double> x;  // samples from xbase on
  uint64_t xbase = 0;
  // The white floor so far, where the reference is not known and the rate has a high band.
  bool measurefloor = false;
  fftfilterstream highfilter;
  std::vector<double> high, more;  // the high band from highbase on
  uint64_t highbase = 0;
  std::deque<double> whole, bandenergy;  // of the last floorhistory sampled frames
  std::vector<double> floorwhole, floorband;  // whitefloor's working copies
  uint64_t nextsample = 0;
  double floor = 0.0;
  bool floorstale = false;
  // The tracker's frames.
  uint64_t next = 0, peaked = 0;
  double peak = 0.0, loudest = 0.0;
  std::vector<double> decided;
  // The run checks: frames the path gave, from checkbase on, waiting for their samples;
  // the voiced frames of the run being judged, not yet judged (held), and its sums.
  std::deque<double> unchecked;
  uint64_t checkbase = 0;
  std::vector<double> held;
  double runsum = 0.0;
  uint64_t runcount = 0;
  uint32_t forcedruns = 0;
  // Judged frames from gbase on (up to gdone), the edge growth's place in them (cursor:
  // inside a run whose left edge has grown when inrun), and the frames given.
  std::deque<double> g;
  uint64_t gbase = 0, cursor = 0, given = 0;
  bool inrun = false;
  bool open = false;

  uint64_t centre(uint64_t k) const { return framecentre(0, k, lframe); }
  uint64_t gdone() const { return gbase + g.size(); }

  // A view of the judged frames indexed by frame number (growrun's track).
  struct Track {
    std::deque<double>* g;
    uint64_t base;
    double& operator[](int64_t k) const { return (*g)[static_cast<size_t>(k - static_cast<int64_t>(base))]; }
  };

  // The floor's energies of the sampled frames up to frame k, whose samples are here when
  // frame k's are (where the floor is measured so far).
  void sample(uint64_t k) {
    if (!measurefloor) return;
    for (; nextsample * kFloorStride <= k; ++nextsample) {
      const int64_t c = static_cast<int64_t>(centre(nextsample * kFloorStride));
      WindowCorrelation& w = windows.run;
      whole.push_back(w.load(x.data(), xbase, received, c) ? w.energy() : 0.0);
      bandenergy.push_back(w.load(high.data(), highbase, received, c) ? w.energy() : 0.0);
      if (whole.size() > floorhistory) {
        whole.pop_front();
        bandenergy.pop_front();
      }
      floorstale = true;
    }
  }
  // The white floor for the run checks: the reference's, or that of the sampled frames so far.
  double whitefloor() {
    if (reference.known) return reference.whitefloor;
    if (floorstale) {
      // whitefloorof reorders what it takes: copies, into buffers kept from call to call.
      floorwhole.assign(whole.begin(), whole.end());
      floorband.assign(bandenergy.begin(), bandenergy.end());
      floor = whitefloorof(floorwhole, floorband, fs);
      floorstale = false;
    }
    return floor;
  }

  // The held run judged by its mean so far: its frames to the judged ones.
  void judge() {
    const bool voiced = !(runsum < kRunFloor * runcount);
    for (double f : held) g.push_back(voiced ? f : 0.0);
    held.clear();
  }
  void endrun() {
    if (!held.empty()) judge();
    runsum = 0.0;
    runcount = 0;
  }

  // The tracker's frames whose segments are here (at the end, all), then the run checks,
  // the edges and the islands as far as they can go; the final frames appended to f0.
  void analyse(bool end, std::vector<double>& f0) {
    const uint64_t have = band.have();
    const uint64_t nframes = end ? framesof(received, lframe) : std::numeric_limits<uint64_t>::max();
    const uint32_t reach = frames.reach();
    for (; next < nframes; ++next) {
      const uint64_t c = centre(next);
      if (!end && c + reach + 1 > have) break;
      const uint64_t n = end ? received : have;
      const double loud = windowrms(band.sums.data(), band.base, n, c, frames.window());
      if (!reference.known) {
        // The peak so far: up to the end of this frame's segment, whatever the blocks.
        const uint64_t upto = std::min<uint64_t>(c + reach + 1, have);
        for (; peaked < upto; ++peaked) peak = std::max(peak, std::fabs(band.xf[peaked - band.base]));
        loudest = std::max(loudest, loud);
      }
      frames.frame(band.xf.data(), band.base, n, c, loud, reference.known ? reference.loudest : loudest,
                   reference.known ? reference.peak : peak, path);
      path.settle(lookahead, decided);
    }
    if (end) path.finish(decided);
    unchecked.insert(unchecked.end(), decided.begin(), decided.end());
    decided.clear();
    {
      const uint64_t c = centre(next);
      band.dropbefore(c > reach ? c - reach : 0);
    }

    // The run checks of the frames whose windows are here.
    const uint64_t highhave = highbase + high.size();
    const uint32_t checkreach = windows.reach();
    while (!unchecked.empty()) {
      const uint64_t k = checkbase;
      const uint64_t need = centre(k) + checkreach + 1;
      if (!end && (need > received || (measurefloor && need > highhave))) break;
      const double f = unchecked.front();
      unchecked.pop_front();
      ++checkbase;
      sample(k);
      if (f == 0.0) {
        endrun();
        g.push_back(0.0);
        continue;
      }
      runsum += windows.runshare(x.data(), xbase, received, centre(k), f, fs, whitefloor());
      ++runcount;
      held.push_back(f);
      if (held.size() >= runhold) {
        forcedruns += static_cast<uint32_t>(held.size());
        judge();
      }
    }
    if (end) endrun();

    // The edges: each judged run grows into its unvoiced neighbours, in order, as the batch
    // grows them, once the frames it reads are judged.
    const Track track{&g, gbase};
    const auto edgef0 = [&](uint64_t k, double neighbour) {
      return windows.edgef0(x.data(), xbase, received, centre(k), neighbour, fs, f0min, f0max);
    };
    for (;;) {
      const uint64_t done = gdone();
      if (!inrun) {
        if (cursor >= done) break;
        if (track[static_cast<int64_t>(cursor)] == 0.0) {
          ++cursor;
          continue;
        }
        growrun(track, done, cursor, -1, edgef0);
        inrun = true;
      }
      while (cursor < done && track[static_cast<int64_t>(cursor)] != 0.0) ++cursor;
      if (!end && cursor + 2 >= done) break;  // the run's end and the three frames after it
      growrun(track, done, cursor - 1, +1, edgef0);
      while (cursor < done && track[static_cast<int64_t>(cursor)] != 0.0) ++cursor;
      inrun = false;
    }

    // Final: the frames no later growth reaches; kept: those a left edge still reads.
    const uint64_t final = end ? gdone() : inrun ? cursor : (cursor > 2 ? cursor - 2 : 0);
    for (; given < final; ++given) {
      const double v = track[static_cast<int64_t>(given)];
      if (live)
        f0.push_back(liveislands.push(v));
      else
        islands.push(v, f0);
    }
    if (end && !live) islands.finish(f0);
    const uint64_t keepframe = std::min(given, cursor > 3 ? cursor - 3 : 0);
    while (gbase < keepframe && !g.empty()) {
      g.pop_front();
      ++gbase;
    }
    // The samples still read: the unchecked frames' windows and the edges from cursor - 2.
    const uint64_t from = std::min(checkbase, cursor > 2 ? cursor - 2 : 0);
    const uint64_t c = centre(from);
    const uint64_t keep = c > checkreach ? c - checkreach : 0;
    pitchtrack::dropbefore(x, xbase, keep);
    if (measurefloor) {
      const uint64_t cs = centre(nextsample * kFloorStride);
      pitchtrack::dropbefore(high, highbase, std::min(keep, cs > checkreach ? cs - checkreach : 0));
    }
  }
};

NccfStream::NccfStream() = default;
NccfStream::~NccfStream() = default;

bool NccfStream::open(double fs, double lframe, double f0min, double f0max, uint32_t lookahead,
                      uint32_t runhold, uint32_t floorhistory, const pitchreference& reference,
                      bool live) {
  s_.reset();
  try {
    auto s = std::make_unique<state>();
    s->fs = fs;
    s->lframe = lframe;
    s->f0min = f0min;
    s->f0max = f0max;
    s->live = live;
    s->reference = reference;
    s->lookahead = lookahead;
    s->runhold = std::max<uint32_t>(runhold, 1);
    s->floorhistory = std::max<uint32_t>(floorhistory, 1);
    const int size = live ? livefiltersize(fs) : bandfiltersize(fs);
    s->measurefloor = !reference.known && hashighband(fs);
    if (!s->frames.init(fs, f0min, f0max) || !s->windows.reserve(fs, f0min) ||
        !s->band.filter.open(fs, size, kNccfBandFreqs, kNccfBandGains) ||
        (s->measurefloor && !s->highfilter.open(fs, size, kHighBandFreqs, kHighBandGains)) ||
        !s->path.reserve(0, kNccfVoicedSlots, fs * 0.01 / lframe, nullptr))
      return false;
    s->islands.open(fs, lframe, lookahead);
    s->liveislands.open(fs, lframe);
    s->open = true;
    s_ = std::move(s);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool NccfStream::push(const double* x, size_t count, std::vector<double>& f0) {
  if (!s_ || !s_->open) return false;
  state& s = *s_;
  try {
    s.band.push(x, count);
    s.x.insert(s.x.end(), x, x + count);
    if (s.measurefloor) {
      s.more.clear();
      s.highfilter.push(x, count, s.more);
      s.high.insert(s.high.end(), s.more.begin(), s.more.end());
    }
    s.received += count;
    s.analyse(false, f0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool NccfStream::finish(std::vector<double>& f0) {
  if (!s_ || !s_->open) return false;
  state& s = *s_;
  s.open = false;
  try {
    s.band.finish();
    if (s.measurefloor) {
      s.more.clear();
      s.highfilter.finish(s.more);
      s.high.insert(s.high.end(), s.more.begin(), s.more.end());
    }
    s.analyse(true, f0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

uint32_t NccfStream::forced() const {
  return s_ ? s_->path.forced() + s_->forcedruns : 0;
}

}  // namespace pitchtrack

}  // namespace zub
