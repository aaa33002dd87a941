#include "spectralanalysis.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "dft.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDbToNeper = 0.1151292546497023;  // ln(10)/20: 10^(dB/20) = exp(dB*k)

}  // namespace

int fftfilter(const double* in, double* out, uint32_t n, double fs, int N, const double* freqs,
              const double* gains) {
  const size_t nn = static_cast<size_t>(N);
  std::vector<double> work;
  try {
    work.assign(4 * nn, 0.0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // Response (re, im) and block buffer (re, im), N doubles each.
  double* hre = work.data();
  double* him = hre + nn;
  double* bre = him + nn;
  double* bim = bre + nn;

  // Sampled response, linear in dB between breakpoints. The bin frequency grows by
  // repeated addition, exactly as the breakpoint search walks.
  const double df = fs / N;
  size_t seg = 1;
  double slope = (gains[1] - gains[0]) / (freqs[1] - freqs[0]);
  double intercept = gains[0] - freqs[0] * slope;
  double phi = 0.0;
  for (size_t k = 0; k <= nn / 2; ++k) {
    while (phi > freqs[seg]) {
      ++seg;
      slope = (gains[seg] - gains[seg - 1]) / (freqs[seg] - freqs[seg - 1]);
      intercept = gains[seg - 1] - freqs[seg - 1] * slope;
    }
    hre[k] = std::exp((slope * phi + intercept) * kDbToNeper);
    phi += df;
  }
  for (size_t l = 1; l < nn / 2; ++l) hre[nn - l] = hre[l];
  ifftr(N, hre, him);

  // Taper to N/2 + 1 taps with a Hamming half-window on each side.
  const size_t quarter = nn / 4;
  const double cs = std::cos(kPi / quarter), sn = std::sin(kPi / quarter);
  double pre = 1.0, pim = 0.0;
  for (size_t l = 1; l <= quarter; ++l) {
    const double nre = pre * cs - pim * sn;
    pim = pre * sn + pim * cs;
    pre = nre;
    const double w = 0.54 + 0.46 * pre;
    hre[l] *= w;
    hre[nn - l] *= w;
  }
  for (size_t l = quarter + 1; l < 3 * quarter; ++l) hre[l] = 0.0;
  for (size_t l = 0; l < nn; ++l) him[l] = 0.0;
  fftr(N, hre, him);
  const double invn = 1.0 / N;
  for (size_t k = 0; k < nn; ++k) {
    hre[k] *= invn;  // undoes the unscaled inverse transform of the design
    him[k] = 0.0;
  }

  // Block convolution; carry holds the causal tail of the previous block (N/4 values),
  // kept in the unused imaginary half of the response buffer.
  double* carry = him;
  const size_t half = nn / 2;
  for (size_t t = 0; t < n; t += half) {
    for (size_t j = 0; j < half; ++j) bre[j] = t + j < n ? in[t + j] : 0.0;
    for (size_t j = half; j < nn; ++j) bre[j] = 0.0;
    for (size_t j = 0; j < nn; ++j) bim[j] = 0.0;
    fftr(N, bre, bim);
    for (size_t k = 0; k < nn; ++k) {
      bre[k] *= hre[k];
      bim[k] *= hre[k];
    }
    ifftr(N, bre, bim);
    if (t > 0) {
      for (size_t j = 3 * quarter; j < nn; ++j) out[t - nn + j] += bre[j];
    }
    for (size_t u = 0; u < quarter && t + u < n; ++u) {
      out[t + u] = bre[u] + carry[u];
      carry[u] = bre[half + u];
    }
    for (size_t v = quarter; v < half && t + v < n; ++v) out[t + v] = bre[v];
  }
  for (uint32_t i = 0; i < n; ++i) out[i] *= invn;
  return 0;
}
