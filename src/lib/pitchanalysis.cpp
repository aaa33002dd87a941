#include "pitchanalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "dft.h"
#include "polynom.h"
#include "simdclones.h"
#include "spectralanalysis.h"
#include "windowing.h"

namespace zub {

int f02logf0(uint32_t nframes, double* track) {
  for (uint32_t i = 0; i < nframes; ++i)
    track[i] = track[i] > 0.0 ? std::log(track[i]) : LOGF0_UNVOICED;
  return 0;
}

int logf02f0(uint32_t nframes, double* track) {
  for (uint32_t i = 0; i < nframes; ++i)
    track[i] = track[i] > LOGF0_UNVOICED ? std::exp(track[i]) : 0.0;
  return 0;
}

uint32_t findbadlogf0(const double* track, uint32_t nframes, double fs) {
  const double top = std::log(fs / 2);
  for (uint32_t i = 0; i < nframes; ++i) {
    const double v = track[i];
    if (!std::isfinite(v) || v > top || (v > LOGF0_UNVOICED && v <= 0.0)) return i;
  }
  return nframes;
}

int shiftlogpitch(uint32_t nframes, double* track, double shift) {
  if (shift == 0.0) return 0;
  for (uint32_t i = 0; i < nframes; ++i)
    if (track[i] > LOGF0_UNVOICED) track[i] += shift;
  return 0;
}

int scalelogpitchrange(uint32_t nframes, double* track, double factor) {
  if (factor == 1.0) return 0;
  double sum = 0.0;
  uint32_t voiced = 0;
  for (uint32_t i = 0; i < nframes; ++i) {
    if (track[i] > LOGF0_UNVOICED) {
      sum += track[i];
      ++voiced;
    }
  }
  if (voiced == 0) return 0;
  const double mean = sum / voiced;
  for (uint32_t i = 0; i < nframes; ++i)
    if (track[i] > LOGF0_UNVOICED) track[i] = mean + factor * (track[i] - mean);
  return 0;
}

// --- Band filter ---------------------------------------------------------------------------

namespace {

// Breakpoints of the tracker's band filter, absolute frequencies in Hz and gains in dB.
constexpr double kBandFreqs[] = {0.0, 45.0, 55.0, 3000.0, 5000.0, 1000000.0};
constexpr double kBandGains[] = {-30.0, -30.0, 0.0, 0.0, -30.0, -30.0};

// 2048 points at 16 kHz; other rates scale it and round up to a power of two. The
// conversion is bounded so that no rate, however odd, overflows it.
int bandfiltersize(double fs) {
  if (fs == 16000.0) return 2048;
  const double scaled = 2048.0 * fs / 16000.0;
  if (!(scaled >= 4.0)) return 4;
  if (scaled > 1073741824.0) return 1073741824;
  return static_cast<int>(getwinlengthceilpot2(static_cast<uint32_t>(std::trunc(scaled))));
}

}  // namespace

std::vector<double> applyfftfilter(const double* x, uint32_t n, double fs) {
  std::vector<double> filtered;
  try {
    filtered.resize(n);
  } catch (const std::bad_alloc&) {
    return {};
  }
  if (fftfilter(x, filtered.data(), n, fs, bandfiltersize(fs), kBandFreqs, kBandGains) != 0)
    return {};
  return filtered;
}

// --- Autocorrelation tracker -------------------------------------------------------------------

int autocorrelation(int N, double* buf) {
  fftc(N, buf);
  for (int k = 0; k < N; ++k) {
    buf[2 * k] = buf[2 * k] * buf[2 * k] + buf[2 * k + 1] * buf[2 * k + 1];
    buf[2 * k + 1] = 0.0;
  }
  ifftc(N, buf);
  return 0;
}

ZUB_SIMD_CLONES int realautocorrelation(int N, double* buf) {
  realfft(N, buf);
  for (int k = 0; k <= N / 2; ++k) {
    buf[2 * k] = buf[2 * k] * buf[2 * k] + buf[2 * k + 1] * buf[2 * k + 1];
    buf[2 * k + 1] = 0.0;
  }
  irealfft(N, buf);
  return 0;
}

namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kVoicingThreshold = 0.45;
constexpr double kSilenceThreshold = 0.03;
constexpr double kOctaveCost = 0.01;
constexpr double kOctaveJumpCost = 0.35;     // times the cost scale, per octave
constexpr double kVoicingChangeCost = 0.14;  // times the cost scale
// The analysis window may not exceed this many samples (about 4 minutes at 16 kHz, an
// f0min of 0.011 Hz): beyond it f0min is not a pitch but a mistake.
constexpr uint32_t kMaxWindow = 1u << 22;

constexpr int kSlots = 6;  // five voiced candidates and the unvoiced one
constexpr int kUnvoicedSlot = 5;

// Candidates of one frame: f0 per slot (0 = empty voiced slot; the unvoiced slot always
// 0) and the back pointer of each slot into the previous frame.
struct FrameCandidates {
  double f0[kSlots];
  int back[kSlots];
};

bool holdscandidate(const FrameCandidates& c, int slot) {
  return slot == kUnvoicedSlot || c.f0[slot] != 0.0;
}

// The trackers' common checks: f0min <= 0 becomes 60, then f0max <= f0min becomes 500;
// false when the frames lie beyond the signal or the parameters describe no window.
bool trackable(uint32_t n, double fs, uint32_t lframe, uint32_t first, uint32_t nframes,
               double& f0min, double& f0max) {
  if (!(f0min > 0.0)) f0min = 60.0;
  if (!(f0max > f0min)) f0max = 500.0;
  if (!(fs > 0.0) || lframe == 0 || nframes == 0 || first >= n ||
      static_cast<uint64_t>(first) + static_cast<uint64_t>(nframes - 1) * lframe >= n)
    return false;
  return fs / f0min < kMaxWindow / 3.0;
}

// Largest magnitude of x [n].
double peakmagnitude(const std::vector<double>& x) {
  double peak = 0.0;
  for (double v : x)
    if (std::fabs(v) > peak) peak = std::fabs(v);
  return peak;
}

// Strength of the unvoiced candidate: the voicing threshold, raised by up to 2 as the
// frame's peak falls below silence times the signal's peak (P/G clamped to [0, 1]; a
// signal silent everywhere, G = 0, counts as silent in every frame).
double unvoicedstrength(double localpeak, double globalpeak, double threshold, double silence) {
  double q = globalpeak > 0.0 ? localpeak / globalpeak : 0.0;
  if (!(q >= 0.0)) q = 0.0;
  if (q > 1.0) q = 1.0;
  return threshold + std::max(0.0, 2.0 - q / (silence / (1.0 + threshold)));
}

}  // namespace

ZUB_SIMD_CLONES int getpitch(const double* x, uint32_t n, double fs, uint32_t lframe,
                             uint32_t first, uint32_t nframes, double f0min, double f0max,
                             double* f0) {
  if (!trackable(n, fs, lframe, first, nframes, f0min, f0max)) return -1;

  // Lags in samples and the window, from the search range.
  const double costscale = fs * 0.01 / lframe;
  const double lowlagd = std::ceil(fs / f0max);
  const uint32_t lowlag = lowlagd < 1.0 ? 1u : static_cast<uint32_t>(lowlagd);
  const uint32_t highlag = static_cast<uint32_t>(std::floor(fs / f0min));
  const uint32_t L = getwinlengthnperiodsodd(3.0, f0min, fs);
  const uint32_t h = L / 2;
  const uint32_t N = getwinlengthceilpot2(L);
  const uint32_t B = getwinlengthnperiodsodd(0.5, f0min, fs);
  if (highlag + 1 >= h || 2 * B > h) return -1;

  std::vector<double> xf = applyfftfilter(x, n, fs);
  std::vector<double> window, windowac, buf, r;
  std::vector<FrameCandidates> cands;
  try {
    window.resize(L);
    windowac.resize(h);
    buf.resize(static_cast<size_t>(N) + 2);
    r.resize(highlag + 2);
    cands.resize(nframes);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (xf.size() != n) return -1;

  const double globalpeak = peakmagnitude(xf);

  winhanning(window.data(), L, 0);
  // Frames are real: their autocorrelations are taken with the real-signal transform.
  std::fill(buf.begin(), buf.end(), 0.0);
  for (uint32_t j = 0; j < L; ++j) buf[j] = window[j];
  realautocorrelation(static_cast<int>(N), buf.data());
  for (uint32_t i = 0; i < h; ++i) windowac[i] = buf[i] / buf[0];

  // Strengths of the current frame and path costs of the previous one: the path search
  // needs no more than two frames of scores at a time.
  double score[kSlots], prevcost[kSlots];
  for (uint32_t k = 0; k < nframes; ++k) {
    const uint32_t c = first + k * lframe;
    // Segment of L samples centred on c, zero outside the signal.
    const uint32_t start = c < h ? h - c : 0;
    const uint32_t end = static_cast<uint64_t>(c) + h > n - 1 ? n - c + h : L;
    std::fill(buf.begin(), buf.end(), 0.0);
    for (uint32_t j = start; j < end; ++j) buf[j] = xf[c + j - h];
    // Local mean over about two periods of f0min around the centre, zeros included.
    double mean = 0.0;
    for (uint32_t j = h - 2 * B; j <= h + 2 * B; ++j) mean += buf[j];
    mean /= 4 * B + 1;
    double localpeak = 0.0;
    for (uint32_t j = 0; j < L; ++j) {
      const double d = buf[j] - mean;
      if (j + B >= h && j <= h + B && std::fabs(d) > localpeak) localpeak = std::fabs(d);
      buf[j] = window[j] * d;
    }
    realautocorrelation(static_cast<int>(N), buf.data());
    for (uint32_t m = lowlag - 1; m <= highlag + 1; ++m) {
      const double v = buf[m] / buf[0] / windowac[m];
      r[m] = v > 0.0 ? v : 0.0;  // also maps the NaN of a silent frame to 0
    }

    FrameCandidates& fc = cands[k];
    for (int s = 0; s < kSlots; ++s) {
      fc.f0[s] = 0.0;
      fc.back[s] = 0;
      score[s] = 0.0;
    }
    score[kUnvoicedSlot] =
        unvoicedstrength(localpeak, globalpeak, kVoicingThreshold, kSilenceThreshold);

    for (uint32_t m = lowlag; m <= highlag; ++m) {
      if (!(r[m] > kVoicingThreshold * 0.5 && r[m] > r[m - 1] && r[m] > r[m + 1])) continue;
      double coeffs[3];
      parabfitpoints(r[m - 1], r[m], r[m + 1], coeffs);
      double dx = parabextx(coeffs);
      double rho = parabexty(coeffs);
      if ((m == lowlag && dx < 0.0) || (m == highlag && dx > 0.0)) {
        dx = 0.0;
        rho = r[m];
      }
      const double period = (m + dx) / fs;
      if (rho > 1.0) rho = 1.0 / rho;
      const double strength = rho - kOctaveCost * std::log(f0min * period) / kLn2;
      int weakest = 0;
      for (int s = 0; s < kUnvoicedSlot; ++s) {
        if (score[s] < score[weakest]) weakest = s;
        if (score[weakest] == 0.0) break;
      }
      if (fc.f0[weakest] == 0.0 || strength >= score[weakest]) {
        score[weakest] = strength;
        fc.f0[weakest] = 1.0 / period;
      }
    }
    // The octave cost only chooses the candidates; the path search sees rho.
    for (int s = 0; s < kUnvoicedSlot; ++s)
      if (fc.f0[s] != 0.0) score[s] += kOctaveCost * std::log(f0min / fc.f0[s]) / kLn2;

    if (k == 0) {
      for (int s = 0; s < kSlots; ++s) prevcost[s] = -score[s];
      continue;
    }
    const FrameCandidates& pc = cands[k - 1];
    double cost[kSlots];
    for (int j = 0; j < kSlots; ++j) {
      cost[j] = score[j];  // an empty slot keeps its score and is never chosen
      if (!holdscandidate(fc, j)) continue;
      double best = std::numeric_limits<double>::max();
      int from = 0;
      for (int i = 0; i < kSlots; ++i) {
        if (!holdscandidate(pc, i)) continue;
        double transition;
        const bool vi = i != kUnvoicedSlot, vj = j != kUnvoicedSlot;
        if (!vi && !vj) {
          transition = 0.0;
        } else if (vi != vj) {
          transition = kVoicingChangeCost * costscale;
        } else {
          transition =
              kOctaveJumpCost * costscale * std::fabs(std::log(fc.f0[j] / pc.f0[i]) / kLn2);
        }
        const double total = prevcost[i] - score[j] + transition;
        if (total < best) {
          best = total;
          from = i;
        }
      }
      cost[j] = best;
      fc.back[j] = from;
    }
    for (int s = 0; s < kSlots; ++s) prevcost[s] = cost[s];
  }

  // Cheapest end state, then back along the pointers.
  int chosen = kUnvoicedSlot;
  double best = std::numeric_limits<double>::max();
  for (int s = 0; s < kSlots; ++s) {
    if (holdscandidate(cands[nframes - 1], s) && prevcost[s] < best) {
      best = prevcost[s];
      chosen = s;
    }
  }
  for (uint32_t k = nframes; k-- > 0;) {
    f0[k] = cands[k].f0[chosen];
    chosen = cands[k].back[chosen];
  }
  elimislands(nframes, f0, fs, lframe);
  return 0;
}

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
constexpr int kNccfSlots = kNccfVoicedSlots + 1;
constexpr int kNccfUnvoicedSlot = kNccfVoicedSlots;

struct NccfCandidates {
  double f0[kNccfSlots];     // Hz; 0 = empty voiced slot (the unvoiced slot is always 0)
  double logf0[kNccfSlots];  // log2 f0 of the voiced slots, for the jump costs
  double strength[kNccfSlots];
  int back[kNccfSlots];
};

// The shortest lag the cross-correlation tracker tries: the period of f0max, at least 2.
uint32_t nccflowlag(double fs, double f0max) {
  const double lowlagd = std::ceil(fs / f0max);
  return lowlagd < 2.0 ? 2u : static_cast<uint32_t>(lowlagd);
}

}  // namespace

bool pitchrangeusable(uint8_t f0meth, double fs, double f0min, double f0max) {
  if (!(fs > 0.0 && f0min > 0.0 && f0max > f0min) || fs / f0min >= kMaxWindow / 3.0) return false;
  return f0meth != 1 || nccflowlag(fs, f0max) < static_cast<uint32_t>(std::floor(fs / f0min));
}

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

  std::vector<double> xf, seg, ref, energy, phi;
  std::vector<NccfCandidates> cands;
  try {
    xf.resize(n);
    seg.resize(static_cast<size_t>(N) + 2);
    ref.resize(static_cast<size_t>(N) + 2);
    energy.resize(static_cast<size_t>(S) + 1);
    phi.resize(span + 1);
    cands.resize(nframes);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const double freqs[] = {0.0, 45.0, 55.0, kNccfPassTop, kNccfStopLow, 1000000.0};
  const double gains[] = {-30.0, -30.0, 0.0, 0.0, -30.0, -30.0};
  if (fftfilter(x, xf.data(), n, fs, bandfiltersize(fs), freqs, gains) != 0) return -1;
  const double globalpeak = peakmagnitude(xf);

  double prevcost[kNccfSlots];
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

    NccfCandidates& fc = cands[k];
    for (int s = 0; s < kNccfSlots; ++s) {
      fc.f0[s] = 0.0;
      fc.strength[s] = 0.0;
      fc.back[s] = 0;
    }
    fc.strength[kNccfUnvoicedSlot] =
        unvoicedstrength(localpeak, globalpeak, kNccfVoicingThreshold, kNccfSilenceThreshold);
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
      const double strength = rho - kNccfOctaveCost * std::log2(f0min * period);
      // An empty slot, else the weakest.
      int weakest = 0;
      for (int s = 0; s < kNccfVoicedSlots; ++s) {
        if (fc.f0[s] == 0.0) {
          weakest = s;
          break;
        }
        if (fc.strength[s] < fc.strength[weakest]) weakest = s;
      }
      if (fc.f0[weakest] == 0.0 || strength > fc.strength[weakest]) {
        fc.f0[weakest] = 1.0 / period;
        fc.logf0[weakest] = -std::log2(period);
        fc.strength[weakest] = strength;
      }
    }

    if (k == 0) {
      for (int s = 0; s < kNccfSlots; ++s) prevcost[s] = -fc.strength[s];
      continue;
    }
    const NccfCandidates& pc = cands[k - 1];
    double cost[kNccfSlots];
    for (int j = 0; j < kNccfSlots; ++j) {
      cost[j] = std::numeric_limits<double>::max();
      const bool vj = j != kNccfUnvoicedSlot;
      if (vj && fc.f0[j] == 0.0) continue;
      for (int i = 0; i < kNccfSlots; ++i) {
        const bool vi = i != kNccfUnvoicedSlot;
        if (vi && pc.f0[i] == 0.0) continue;
        double transition = 0.0;
        if (vi != vj)
          transition = kVoicingChangeCost * costscale;
        else if (vi)
          transition = kOctaveJumpCost * costscale * std::fabs(fc.logf0[j] - pc.logf0[i]);
        const double total = prevcost[i] - fc.strength[j] + transition;
        if (total < cost[j]) {
          cost[j] = total;
          fc.back[j] = i;
        }
      }
    }
    for (int s = 0; s < kNccfSlots; ++s) prevcost[s] = cost[s];
  }
  int chosen = kNccfUnvoicedSlot;
  for (int s = 0; s < kNccfSlots; ++s)
    if (prevcost[s] < prevcost[chosen]) chosen = s;
  for (uint32_t k = nframes; k-- > 0;) {
    f0[k] = cands[k].f0[chosen];
    chosen = cands[k].back[chosen];
  }
  elimislands(nframes, f0, fs, lframe);
  return 0;
}

// --- Voiced island removal ---------------------------------------------------------------------

namespace {

// Calls visit(first, end) for every maximal run of voiced (non-zero) frames, in order.
// The track may change inside a visit: the scan goes on from the run's end.
template <typename Visit>
void forvoicedruns(const double* track, uint32_t nframes, Visit visit) {
  for (uint32_t i = 0; i < nframes;) {
    if (track[i] == 0.0) {
      ++i;
      continue;
    }
    uint32_t j = i;
    while (j < nframes && track[j] != 0.0) ++j;
    visit(i, j);
    i = j;
  }
}

// Jump ratio (>= 1) between two f0 values.
double jumpratio(double a, double b) {
  const double q = a / b;
  return q < 1.0 ? 1.0 / q : q;
}

}  // namespace

int elimislands(uint32_t nframes, double* track, double fs, uint32_t lframe) {
  const uint32_t longest = static_cast<uint32_t>(std::floor(fs * 0.05 / lframe)) + 1;
  // Reference range from the long runs.
  double gmax = 0.0, gmin = std::numeric_limits<double>::max();
  forvoicedruns(track, nframes, [&](uint32_t i, uint32_t j) {
    if (j - i <= longest) return;
    for (uint32_t k = i; k < j; ++k) {
      if (track[k] > gmax) gmax = track[k];
      if (track[k] < gmin) gmin = track[k];
    }
  });
  if (gmax == 0.0 || gmin == std::numeric_limits<double>::max()) return 0;

  // Islands outside the range that jump by more than 1.7 from the nearest voiced frame on
  // either side are cleared; a side without a voiced frame does not take part. Later
  // islands see the earlier removals.
  forvoicedruns(track, nframes, [&](uint32_t i, uint32_t j) {
    if (j - i > longest) return;
    for (uint32_t k = i; k < j; ++k)
      if (track[k] >= gmin && track[k] <= gmax) return;
    uint32_t l = i;
    while (l > 0 && track[l - 1] == 0.0) --l;
    uint32_t r = j;
    while (r < nframes && track[r] == 0.0) ++r;
    const bool jumps = (l > 0 && jumpratio(track[i], track[l - 1]) > 1.7) ||
                       (r < nframes && jumpratio(track[j - 1], track[r]) > 1.7);
    if (jumps) {
      for (uint32_t k = i; k < j; ++k) track[k] = 0.0;
    }
  });
  return 0;
}

int elimlowfrecfromsignal(double* x, uint32_t n, double fs) {
  constexpr uint32_t kOrder = 48;
  double h[kOrder + 1];
  gethpwinfilter(kOrder, 500.0, fs, h);
  return winfilternodelay(x, n, kOrder, h);
}

}  // namespace zub
