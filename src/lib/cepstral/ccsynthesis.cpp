// Synthesis from the streams: harmonics below the maximum voiced frequency, shaped noise
// above it, overlap-added frame by frame (cc2waveform).
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <utility>

#include "ccanalysis.h"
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
}  // namespace

// --- Synthesis -----------------------------------------------------------------------------------

namespace {

constexpr double kNoiseOffset = 0.19332249068594076;  // nepers added to the noise envelope
constexpr double kEnvelopeStep = 100.0;               // Hz between envelope points
constexpr double kMinSynthF0 = 10.0, kMaxSynthF0 = 1500.0;
// Range of log amplitudes the synthesis turns into gains: up to e^12 times full scale, far
// above any envelope an analysis writes (real speech stays below e^-2) but low enough
// that noise spectra and harmonic sums stay finite; down to e^-200, far below anything
// audible, so that interpolating the envelope between points cannot lose the upper one
// to rounding next to an absurdly low one. A NaN takes the upper value, so every sample
// computed is finite whatever the cepstra hold.
constexpr double kMaxSynthLogAmp = 12.0, kMinSynthLogAmp = -200.0;

double boundlogamp(double v) {
  if (!(v <= kMaxSynthLogAmp)) return kMaxSynthLogAmp;
  return v >= kMinSynthLogAmp ? v : kMinSynthLogAmp;
}
constexpr double kMinFv = 1000.0, kDefaultFvTop = 4500.0;  // Hz

// Noise gain below fv, natural-log amplitude: -32 dB at 0 Hz, -20 dB at 0.8 fv, 0 at fv.
double noisegain(double f, double fv) {
  constexpr double kLow = -3.684136148790474, kMid = -2.302585092994046;
  const double h = 0.8 * fv;
  return f < h ? (kMid - kLow) * f / h + kLow : (1.0 - (f - h) / (fv - h)) * kMid;
}

}  // namespace

uint32_t getwaveformlength(double shift, uint32_t nframes) {
  return getolasynthesislength(shift, nframes);
}

int applyhpfilterlog(uint32_t n, double df, double* env, double fv) {
  for (uint32_t i = 0; i < n; ++i) {
    const double f = (i + 1) * df;
    if (f >= fv) break;
    env[i] += noisegain(f, fv);
  }
  return 0;
}

int applyantihpfilter(uint32_t n, double f0, double* amps, double fv) {
  for (uint32_t i = 0; i < n; ++i) {
    const double f = (i + 1) * f0;
    if (f >= fv) break;
    amps[i] *= std::sqrt(1.0 - std::exp(2.0 * noisegain(f, fv)));
  }
  return 0;
}

int applyexcphase(uint32_t n, double f0, double fs, double* phases) {
  constexpr double a = 0.95;
  const double w = kTwoPi * f0 / fs;
  const double cw = std::cos(w), sw = std::sin(w);
  double c = 1.0, s = 0.0;
  for (uint32_t k = 1; k <= n; ++k) {
    const double nc = c * cw - s * sw;
    s = c * sw + s * cw;
    c = nc;
    const double theta = std::atan2((1 - a * a) * s, 2 * a - (1 + a * a) * c);
    phases[k - 1] += std::numbers::pi - 2.0 * theta;
  }
  return 0;
}

// --- The synthesis' workspace and the state it carries from frame to frame -----------------

bool ccsynthesiser::init(double fs, double shift, uint32_t ccord, double alpha, double f0size,
                         const levelreference* keep) {
  fs_ = fs;
  shift_ = shift;
  ccord_ = ccord;
  alpha_ = alpha;
  cols_ = static_cast<size_t>(ccord) + 1;
  haskeep_ = keep != nullptr;
  keepalpha_ = keep ? keep->alpha : 0.0;
  ne_ = hanoharms(fs, fs, kEnvelopeStep);
  hmax_ = hanoharms(fs, fs, f0size);
  // Frames lie a whole shift apart, or (a fractional shift) the shift's floor or ceiling.
  N_ = getwinlengthceilpot2(2 * static_cast<uint32_t>(std::ceil(shift)));
  try {
    store_.assign(ne_ * cols_ + 2 * static_cast<size_t>(hmax_) * cols_ +
                      2 * static_cast<size_t>(hmax_) + ne_ + 2 * static_cast<size_t>(N_),
                  0.0);
    if (haskeep_ && keepalpha_ != alpha) {
      ceref_.assign(ne_ * cols_, 0.0);
      envref_.assign(ne_, 0.0);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  ccmatrixcreate(ccord, ne_, kEnvelopeStep, nullptr, fs, alpha, store_.data(), nullptr);
  if (!ceref_.empty())
    ccmatrixcreate(ccord, ne_, kEnvelopeStep, nullptr, fs, keepalpha_, ceref_.data(), nullptr);
  rng_ = randinit(0);  // the same noise on every call, as srand(0) gave
  prevf0_ = 0.0;
  phi_ = 0.0;
  return true;
}

void ccsynthesiser::frame(uint32_t t, double f, double fvgiven, const double* c,
                          const double* reference, double* out, uint64_t origin) {
  const double fs = fs_;
  const size_t cols = cols_;
  const uint32_t ne = ne_, N = N_;
  double* Ce = store_.data();
  double* Ch = Ce + ne * cols;
  double* Sh = Ch + hmax_ * cols;
  double* amps = Sh + hmax_ * cols;
  double* phases = amps + hmax_;
  double* env = phases + hmax_;
  double* buf = env + ne;
  // Frame t is centred on sample centre, before samples after the previous frame's centre
  // and after samples before the next one's.
  const uint64_t previous = framecentre(0, t, shift_);
  const uint64_t centre = framecentre(0, t + 1ull, shift_);
  const uint32_t before = static_cast<uint32_t>(centre - previous);
  const uint32_t after = static_cast<uint32_t>(framecentre(0, t + 2ull, shift_) - centre);
  if (f > 0.0 && (f < kMinSynthF0 || f > kMaxSynthF0)) f = 0.0;
  if (!(f > 0.0)) f = 0.0;
  prodmat(Ce, c, env, ne, static_cast<uint32_t>(cols), 1);
  for (uint32_t i = 0; i < ne; ++i) env[i] += kNoiseOffset;
  double fv = 0.0;
  if (f > 0.0) {
    fv = fvgiven;
    if (fv < kMinFv) fv = kMinFv;
    if (f < fv) {
      applyhpfilterlog(ne, kEnvelopeStep, env, fv);
    } else {
      f = 0.0;  // also for a NaN fv
    }
  }
  for (uint32_t i = 0; i < ne; ++i) env[i] = boundlogamp(env[i]);
  if (!ceref_.empty()) {
    // The noise envelope's power on the analysed warping against the new one's, both
    // after the same high-pass below fv.
    prodmat(ceref_.data(), c, envref_.data(), ne, static_cast<uint32_t>(cols), 1);
    for (uint32_t i = 0; i < ne; ++i) envref_[i] += kNoiseOffset;
    if (f > 0.0) applyhpfilterlog(ne, kEnvelopeStep, envref_.data(), fv);
    double pref = 0.0, pnew = 0.0;
    for (uint32_t i = 0; i < ne; ++i) {
      pref += std::exp(2.0 * boundlogamp(envref_[i]));
      pnew += std::exp(2.0 * env[i]);
    }
    if (pnew > 0.0 && pref > 0.0) {
      const double shiftlog = 0.5 * std::log(pref / pnew);
      for (uint32_t i = 0; i < ne; ++i) env[i] = boundlogamp(env[i] + shiftlog);
    }
  }
  resamplelogampenv(kEnvelopeStep, env, ne, fs / N, buf + 1, N / 2 - 1);
  gennoisefromlogspectrum(buf, N, fs, rng_);
  if (f > 0.0) {
    const uint32_t nh = hanoharms(fs, fv, f);
    ccmatrixcreate(ccord_, nh, f, nullptr, fs, alpha_, Ch, Sh);
    prodmat(Ch, c, amps, nh, static_cast<uint32_t>(cols), 1);
    const double scale = 2.0 * std::sqrt(f);  // envelope units back to amplitudes
    for (uint32_t k = 0; k < nh; ++k) amps[k] = std::exp(boundlogamp(amps[k])) * scale;
    applyantihpfilter(nh, f, amps, fv);
    if (haskeep_) {
      // The power of the analysed harmonics, in the same units, against that of the new
      // ones (Ch, whose rows are used, and phases serve as scratch; Sh still holds the
      // new harmonics' sine rows for the phases below).
      const double fr = reference ? *reference : f;
      if (fr >= kMinSynthF0 && fr <= kMaxSynthF0 && fr < fv &&
          (fr != f || keepalpha_ != alpha_)) {
        const uint32_t nr = hanoharms(fs, fv, fr);
        ccmatrixcreate(ccord_, nr, fr, nullptr, fs, keepalpha_, Ch, nullptr);
        prodmat(Ch, c, phases, nr, static_cast<uint32_t>(cols), 1);
        for (uint32_t k = 0; k < nr; ++k)
          phases[k] = std::exp(boundlogamp(phases[k])) * 2.0 * std::sqrt(fr);
        applyantihpfilter(nr, fr, phases, fv);
        double pref = 0.0, pnew = 0.0;
        for (uint32_t k = 0; k < nr; ++k) pref += phases[k] * phases[k];
        for (uint32_t k = 0; k < nh; ++k) pnew += amps[k] * amps[k];
        if (pnew > 0.0 && pref > 0.0) {
          const double gain = std::sqrt(pref / pnew);
          for (uint32_t k = 0; k < nh; ++k) amps[k] *= gain;
        }
      }
    }
    prodmat(Sh, c, phases, nh, static_cast<uint32_t>(cols), 1);
    for (uint32_t k = 0; k < nh; ++k)
      if (!std::isfinite(phases[k])) phases[k] = 0.0;  // only from non-finite cepstra
    phi_ = prevf0_ > 0.0 ? phi_ + (f + prevf0_) * std::numbers::pi * before / fs : 0.0;
    applyexcphase(nh, f, fs, phases);
    genharmonics(buf, before, after, fs, f, nh, amps, phases, phi_, 1);
  }
  olatriang(out, buf, static_cast<uint32_t>(centre - before - origin),
            static_cast<uint32_t>(centre - origin), static_cast<uint32_t>(centre + after - origin));
  prevf0_ = f;
}

int cc2waveform(double* out, uint32_t nout, double fs, double shift, uint32_t nframes,
                const double* f0, const double* voicing, uint32_t ccord, const double* cc,
                double alpha, const cancelflag* cancel, const levelreference* keep) {
  if (!(shift > 0.0) || shift > 4294967295.0 || framecentre(0, nframes + 1ull, shift) >= nout + 1ull)
    return -1;
  const size_t cols = static_cast<size_t>(ccord) + 1;
  double f0size = 500.0;
  for (uint32_t t = 0; t < nframes; ++t) {
    if (f0[t] >= kMinSynthF0 && f0[t] < f0size) f0size = f0[t];
    if (keep && keep->f0 && keep->f0[t] >= kMinSynthF0 && keep->f0[t] < f0size)
      f0size = keep->f0[t];
  }
  // Without a voicing stream fv follows the frame level: c0 between the quietest frame
  // and the loudest voiced frame maps to 1000 .. 4500 Hz.
  double c0max = -std::numeric_limits<double>::max(), c0min = std::numeric_limits<double>::max();
  if (!voicing) {
    for (uint32_t t = 0; t < nframes; ++t) {
      const double c0 = cc[t * cols];
      if (f0[t] > 0.0 && c0 > c0max) c0max = c0;
      if (c0 < c0min) c0min = c0;
    }
  }
  ccsynthesiser synth;
  if (!synth.init(fs, shift, ccord, alpha, f0size, keep)) return -1;
  for (uint32_t i = 0; i < nout; ++i) out[i] = 0.0;
  for (uint32_t t = 0; t < nframes; ++t) {
    if (cancelled(cancel)) return kCancelled;
    const double* c = cc + t * cols;
    double fv;
    if (voicing) {
      fv = voicing[t];
    } else if (c0max > c0min) {
      fv = (c[0] - c0min) * kDefaultFvTop / (c0max - c0min);
    } else {
      // Every voiced frame as loud as the quietest frame: no level contrast to read
      // voicing from; they count as the loudest voiced frames do.
      fv = kDefaultFvTop;
    }
    synth.frame(t, f0[t], fv, c, keep && keep->f0 ? keep->f0 + t : nullptr, out, 0);
  }
  return 0;
}

// --- Synthesis as the frames come -------------------------------------------------------------

bool ccsynthesisstream::open(double fs, double shift, uint32_t ccord, double alpha,
                             const levelreference* keep) {
  frames_ = 0;
  origin_ = 0;
  pending_.clear();
  cols_ = static_cast<size_t>(ccord) + 1;
  // Sized for the lowest f0 the synthesis takes: the frames to come are not known.
  return shift > 0.0 && shift <= 4294967295.0 &&
         synth_.init(fs, shift, ccord, alpha, kMinSynthF0, keep);
}

bool ccsynthesisstream::push(double f0, double fv, const double* cc, const double* reference,
                             std::vector<double>& out) {
  const double shift = synth_.shift();
  // The samples this frame touches end at the next frame's centre: pending covers them.
  const uint64_t end = framecentre(0, frames_ + 2ull, shift);
  try {
    if (pending_.size() < end - origin_) pending_.resize(end - origin_, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  synth_.frame(frames_, f0, fv, cc, reference, pending_.data(), origin_);
  ++frames_;
  // Final now: the samples before this frame's centre, which no later frame reaches.
  const uint64_t final = framecentre(0, frames_, shift);
  const size_t give = static_cast<size_t>(final - origin_);
  out.insert(out.end(), pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(give));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(give));
  origin_ = final;
  return true;
}

void ccsynthesisstream::finish(std::vector<double>& out) {
  // The rest of the output cc2waveform writes for these frames: up to its last sample.
  const uint64_t last = framecentre(0, frames_ + 1ull, synth_.shift()) + 1;
  if (pending_.size() < last - origin_) pending_.resize(last - origin_, 0.0);
  out.insert(out.end(), pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(last - origin_));
  pending_.clear();
  origin_ = last;
}

}  // namespace zub
