// The autocorrelation pitch tracker (getpitch) and its autocorrelations.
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

uint32_t pitchtrack::acfstride(double fs) {
  return fs >= 32000.0 ? static_cast<uint32_t>(fs / 16000.0) : 1u;
}

int AcfFrames::init(double fs, double f0min, double f0max, uint32_t stride) {
  if (stride == 0) return -1;
  fs /= stride;
  const double lowlagd = std::ceil(fs / f0max);
  lowlag_ = lowlagd < 1.0 ? 1u : static_cast<uint32_t>(lowlagd);
  highlag_ = static_cast<uint32_t>(std::floor(fs / f0min));
  L_ = getwinlengthnperiodsodd(3.0, f0min, fs);
  h_ = L_ / 2;
  N_ = getwinlengthceilpot2(L_);
  B_ = getwinlengthnperiodsodd(0.5, f0min, fs);
  if (highlag_ + 1 >= h_ || 2 * B_ > h_) return -1;
  fs_ = fs;
  f0min_ = f0min;
  stride_ = stride;
  try {
    window_.resize(L_);
    windowac_.resize(h_);
    buf_.resize(static_cast<size_t>(N_) + 2);
    r_.resize(highlag_ + 2);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  winhanning(window_.data(), L_, 0);
  // Frames are real: their autocorrelations are taken with the real-signal transform.
  std::fill(buf_.begin(), buf_.end(), 0.0);
  for (uint32_t j = 0; j < L_; ++j) buf_[j] = window_[j];
  realautocorrelation(static_cast<int>(N_), buf_.data());
  for (uint32_t i = 0; i < h_; ++i) windowac_[i] = buf_[i] / buf_[0];
  return 0;
}

ZUB_SIMD_CLONES bool AcfFrames::frame(const double* xf, uint64_t base, uint64_t n, uint64_t c,
                                      double globalpeak, CandidatePath& path) {
  const uint32_t L = L_, h = h_, B = B_;
  const uint64_t S = stride_;
  double* buf = buf_.data();
  double* r = r_.data();
  // Segment of L samples centred on c, every S-th sample, zero outside the signal: sample
  // j of the segment is c + (j - h) S.
  const uint32_t start = c < h * S ? static_cast<uint32_t>(h - c / S) : 0;
  const uint64_t after = (n - 1 - c) / S;  // segment samples within the signal after c
  const uint32_t end = after < L - h ? static_cast<uint32_t>(h + after + 1) : L;
  // Zeros outside the signal and past the window; the window's part is written below.
  std::fill(buf, buf + start, 0.0);
  if (S == 1) {
    for (uint32_t j = start; j < end; ++j) buf[j] = xf[c + j - h - base];
  } else {
    const double* from = xf + (c - base) - static_cast<uint64_t>(h - start) * S;
    for (uint32_t j = start; j < end; ++j, from += S) buf[j] = *from;
  }
  std::fill(buf + end, buf + buf_.size(), 0.0);
  // Local mean over about two periods of f0min around the centre, zeros included.
  double mean = 0.0;
  for (uint32_t j = h - 2 * B; j <= h + 2 * B; ++j) mean += buf[j];
  mean /= 4 * B + 1;
  double localpeak = 0.0;
  for (uint32_t j = 0; j < L; ++j) {
    const double d = buf[j] - mean;
    if (j + B >= h && j <= h + B && std::fabs(d) > localpeak) localpeak = std::fabs(d);
    buf[j] = window_[j] * d;
  }
  realautocorrelation(static_cast<int>(N_), buf);
  for (uint32_t m = lowlag_ - 1; m <= highlag_ + 1; ++m) {
    const double v = buf[m] / buf[0] / windowac_[m];
    r[m] = v > 0.0 ? v : 0.0;  // also maps the NaN of a silent frame to 0
  }

  if (!path.open(unvoicedstrength(localpeak, globalpeak, kVoicingThreshold, kSilenceThreshold)))
    return false;
  const double fs = fs_, f0min = f0min_;
  for (uint32_t m = lowlag_; m <= highlag_; ++m) {
    if (!(r[m] > kVoicingThreshold * 0.5 && r[m] > r[m - 1] && r[m] > r[m + 1])) continue;
    double coeffs[3];
    parabfitpoints(r[m - 1], r[m], r[m + 1], coeffs);
    double dx = parabextx(coeffs);
    double rho = parabexty(coeffs);
    if ((m == lowlag_ && dx < 0.0) || (m == highlag_ && dx > 0.0)) {
      dx = 0.0;
      rho = r[m];
    }
    const double period = (m + dx) / fs;
    if (rho > 1.0) rho = 1.0 / rho;
    path.offer(1.0 / period, rho - kOctaveCost * std::log(f0min * period) / kLn2);
  }
  // The octave cost only chooses the candidates; the path search sees rho.
  path.adjustkept([f0min](double f) { return kOctaveCost * std::log(f0min / f) / kLn2; });
  path.close();
  return true;
}

int getpitch(const double* x, uint32_t n, double fs, double lframe, uint32_t first,
             uint32_t nframes, double f0min, double f0max, double* f0, const cancelflag* cancel) {
  if (!trackable(n, fs, lframe, first, nframes, f0min, f0max)) return -1;
  const double costscale = fs * 0.01 / lframe;
  AcfFrames frames;
  if (frames.init(fs, f0min, f0max, acfstride(fs)) != 0) return -1;
  std::vector<double> xf = applyfftfilter(x, n, fs, cancel);
  CandidatePath path;
  if (xf.size() != n) return cancelled(cancel) ? kCancelled : -1;
  if (!path.reserve(nframes, 5, costscale, cancel)) return -1;
  const double globalpeak = peakmagnitude(xf);
  for (uint32_t k = 0; k < nframes; ++k)
    if (!frames.frame(xf.data(), 0, n, framecentre(first, k, lframe), globalpeak, path))
      return kCancelled;
  path.trace(f0);
  elimislands(nframes, f0, fs, lframe);
  return 0;
}

}  // namespace zub
