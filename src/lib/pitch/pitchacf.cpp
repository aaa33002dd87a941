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

ZUB_SIMD_CLONES int getpitch(const double* x, uint32_t n, double fs, double lframe,
                             uint32_t first, uint32_t nframes, double f0min, double f0max,
                             double* f0, const cancelflag* cancel) {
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

  std::vector<double> xf = applyfftfilter(x, n, fs, cancel);
  std::vector<double> window, windowac, buf, r;
  CandidatePath path;
  try {
    window.resize(L);
    windowac.resize(h);
    buf.resize(static_cast<size_t>(N) + 2);
    r.resize(highlag + 2);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (xf.size() != n) return cancelled(cancel) ? kCancelled : -1;
  if (!path.reserve(nframes, 5, costscale, cancel)) return -1;

  const double globalpeak = peakmagnitude(xf);

  winhanning(window.data(), L, 0);
  // Frames are real: their autocorrelations are taken with the real-signal transform.
  std::fill(buf.begin(), buf.end(), 0.0);
  for (uint32_t j = 0; j < L; ++j) buf[j] = window[j];
  realautocorrelation(static_cast<int>(N), buf.data());
  for (uint32_t i = 0; i < h; ++i) windowac[i] = buf[i] / buf[0];

  for (uint32_t k = 0; k < nframes; ++k) {
    const uint32_t c = static_cast<uint32_t>(framecentre(first, k, lframe));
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

    if (!path.open(unvoicedstrength(localpeak, globalpeak, kVoicingThreshold, kSilenceThreshold)))
      return kCancelled;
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
      path.offer(1.0 / period, rho - kOctaveCost * std::log(f0min * period) / kLn2);
    }
    // The octave cost only chooses the candidates; the path search sees rho.
    path.adjustkept([f0min](double f) { return kOctaveCost * std::log(f0min / f) / kLn2; });
    path.close();
  }
  path.trace(f0);
  elimislands(nframes, f0, fs, lframe);
  return 0;
}

}  // namespace zub
