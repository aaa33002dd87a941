// Measures of speech the end-to-end tests share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dft.h"
#include "windowing.h"

namespace e2e {

// Mean log-spectral distance in dB between x and y (y `delay` samples late) over the bins
// from lo to hi Hz: 25 ms Hann frames every 5 ms, spectra of the next power of two, over
// the frames within 40 dB of x's loudest. fs in Hz.
inline double logspectraldistance(const std::vector<double>& x, const std::vector<double>& ylate,
                                  uint32_t delay, double lo, double hi, double fs = 16000) {
  const auto L = static_cast<uint32_t>(std::lround(0.025 * fs));
  const auto step = static_cast<uint32_t>(std::lround(0.005 * fs));
  uint32_t N = 1;
  while (N < L) N *= 2;
  std::vector<double> w(L);
  zub::winhanning(w.data(), L, 0);
  const size_t n = std::min(x.size(), ylate.size() - delay);
  std::vector<double> energy, dist;
  std::vector<double> xr(N), xi(N), yr(N), yi(N);
  for (size_t s = 0; s + L < n; s += step) {
    std::fill(xr.begin(), xr.end(), 0.0);
    std::fill(xi.begin(), xi.end(), 0.0);
    std::fill(yr.begin(), yr.end(), 0.0);
    std::fill(yi.begin(), yi.end(), 0.0);
    for (uint32_t j = 0; j < L; ++j) {
      xr[j] = x[s + j] * w[j];
      yr[j] = ylate[s + j + delay] * w[j];
    }
    zub::fftr(N, xr.data(), xi.data());
    zub::fftr(N, yr.data(), yi.data());
    double e = 0, d = 0;
    uint32_t bins = 0;
    for (uint32_t k = 0; k <= N / 2; ++k) {
      const double px = xr[k] * xr[k] + xi[k] * xi[k] + 1e-12,
                   py = yr[k] * yr[k] + yi[k] * yi[k] + 1e-12;
      e += px;
      const double f = k * fs / N;
      if (f < lo || f > hi) continue;
      const double diff = 10 * std::log10(px) - 10 * std::log10(py);
      d += diff * diff;
      ++bins;
    }
    energy.push_back(10 * std::log10(e));
    dist.push_back(std::sqrt(d / bins));
  }
  const double top = *std::max_element(energy.begin(), energy.end());
  double sum = 0;
  int count = 0;
  for (size_t i = 0; i < dist.size(); ++i)
    if (energy[i] > top - 40) {
      sum += dist[i];
      ++count;
    }
  return sum / count;
}

}  // namespace e2e
