#include "windowing.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace zub {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// x (an integer-valued double) made odd by setting its lowest bit: x + 1 for even x.
// Lengths outside the 32-bit range saturate instead of overflowing the conversion: a
// non-positive length gives 1, a huge or NaN one 2^32 - 1.
uint32_t makeodd(double x) {
  if (x <= 0.0) return 1u;
  if (!(x < 4294967295.0)) return 4294967295u;
  return static_cast<uint32_t>(x) | 1u;
}

// Raised-cosine weights w = 0.5 (1 + cos(k*step)), k = 1, 2, ..., from a phasor rotated
// by step once before each use.
struct Phasor {
  double re = 1.0, im = 0.0, cs, sn;
  explicit Phasor(double step) : cs(std::cos(step)), sn(std::sin(step)) {}
  double nextweight() {
    const double nre = re * cs - im * sn;
    im = re * sn + im * cs;
    re = nre;
    return 0.5 * (1.0 + re);
  }
};

}  // namespace

int getnumanalysisframes(uint32_t n, double lframe, uint32_t first) {
  // Checked first: n - first - 1 would wrap to a huge span, and a zero shift divide.
  if (n <= first || !(lframe > 0.0)) return 0;
  const uint64_t last = static_cast<uint64_t>(n) - 1;
  uint64_t frames;
  if (lframe == std::floor(lframe) && lframe <= 4294967295.0) {
    frames = (static_cast<uint64_t>(n) - first - 1) / static_cast<uint64_t>(lframe) + 1;
  } else {
    // The estimate, then the centres themselves decide: the count of frames k whose
    // centre, rounded as framecentre rounds it, is within the signal.
    frames = static_cast<uint64_t>(std::floor((static_cast<double>(n) - first - 1) / lframe)) + 1;
    while (framecentre(first, frames, lframe) <= last) ++frames;
    while (frames > 0 && framecentre(first, frames - 1, lframe) > last) --frames;
  }
  return frames > static_cast<uint64_t>(std::numeric_limits<int>::max()) ? -1
                                                                         : static_cast<int>(frames);
}

uint32_t getolasynthesislength(double lframe, uint32_t nframes) {
  // In 64 bits: at 80 samples a frame, 53.7 million frames (75 hours) already pass 2^32.
  if (!(lframe >= 0.0) || lframe > 4294967295.0) return 0;
  const uint64_t length = framecentre(0, static_cast<uint64_t>(nframes) + 1, lframe) + 1;
  return length > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(length);
}

uint32_t getwinlengthnperiodsodd(double periods, double f0, double fs) {
  // The product in extended precision keeps exact products like 2*16000 exact before
  // the division, so 2 periods of 100 Hz give exactly 320 -> 321.
  const long double product = static_cast<long double>(periods) * fs;
  const double len = static_cast<double>(product / f0);
  return makeodd(std::ceil(len));
}

uint32_t getwinlengthdurodd(double duration, double fs) {
  return makeodd(std::ceil(duration * fs));
}

uint32_t getwinlengthceilpot2(uint32_t length) {
  uint64_t p = 1;
  while (p < length) p <<= 1;
  return static_cast<uint32_t>(p);
}

namespace {

int fillcosinewindow(double* w, uint32_t N, double a, double b) {
  const double step = kTwoPi / (N - 1);
  for (uint32_t i = 0; i < N; ++i) {
    const double angle = i * step;
    w[i] = a - b * std::cos(angle);
  }
  return 0;
}

}  // namespace

int winhamming(double* w, uint32_t N, uint8_t normalise) {
  return normalise ? fillcosinewindow(w, N, 0.8566, 0.7297) : fillcosinewindow(w, N, 0.54, 0.46);
}

int winhanning(double* w, uint32_t N, uint8_t normalise) {
  return normalise ? fillcosinewindow(w, N, 0.8165, 0.8165) : fillcosinewindow(w, N, 0.5, 0.5);
}

int wincomplementary(const double* src, double* dst, uint32_t N) {
  const double step = -kTwoPi / (N - 1);
  for (uint32_t i = 0; i < N; ++i) {
    const double angle = i * step;
    dst[i] = src[i] * std::sin(angle);
  }
  return 0;
}

int getwindowedsamples(const double* x, uint32_t n, uint32_t c, double* seg, uint32_t h,
                       const double* win) {
  const uint32_t len = 2 * h + 1;
  const uint32_t start = c < h ? h - c : 0;
  const uint32_t end = static_cast<uint64_t>(c) + h > n - 1 ? n - c + h : len;
  for (uint32_t j = 0; j < start; ++j) seg[j] = 0.0;
  for (uint32_t j = end; j < len; ++j) seg[j] = 0.0;
  int audible = 0;
  for (uint32_t j = start; j < end; ++j) {
    const double s = x[c + j - h];  // j >= start keeps the index inside x
    const double v = win ? s * win[j] : s;
    seg[j] = v;
    if (v != 0.0) audible = 1;  // NaN compares unequal too, so it counts as signal
  }
  return audible;
}

int olatriang(double* out, const double* frame, uint32_t start, uint32_t centre, uint32_t end) {
  const uint32_t rise = centre - start;
  const uint32_t fall = end - centre;
  for (uint32_t j = 0; j < rise; ++j) out[start + j] += frame[j] * j / rise;
  for (uint32_t j = rise; j < end - start; ++j)
    out[start + j] += frame[j] * (end - start - j) / fall;
  return 0;
}

int olahann(double* out, const double* frame, uint32_t start, uint32_t centre, uint32_t end) {
  out[centre] = frame[centre - start];
  if (centre > start) {
    Phasor ph(std::numbers::pi / (centre - start));
    for (uint32_t p = centre; p-- > start;) out[p] += frame[p - start] * ph.nextweight();
  }
  if (end > centre + 1) {
    Phasor ph(std::numbers::pi / (end - centre));
    for (uint32_t p = centre + 1; p < end; ++p) out[p] += frame[p - start] * ph.nextweight();
  }
  return 0;
}

}  // namespace zub
