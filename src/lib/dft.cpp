#include "dft.h"

#include <cmath>
#include <utility>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// m with N = 2^m: the smallest b >= 1 with N >> b == 0, minus one.
int log2count(int N) {
  int b = 1;
  while ((static_cast<unsigned>(N) >> b) != 0) ++b;
  return b - 1;
}

// Element k's real part is re[S*k], its imaginary part im[S*k]: S = 2 with im = re + 1 for
// the interleaved layout, S = 1 with separate arrays for the split one.
template <unsigned S>
void fftcore(int N, signed char direction, double* re, double* im) {
  const int m = log2count(N);
  const unsigned n = static_cast<unsigned>(N);
  // Bit reversal with a reversed counter: r is i with its m low bits reversed, advanced by
  // a reversed increment instead of being rebuilt bit by bit for every i.
  unsigned r = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (i < r) {
      std::swap(re[S * i], re[S * r]);
      std::swap(im[S * i], im[S * r]);
    }
    unsigned bit = m > 0 ? 1u << (m - 1) : 0u;
    while (bit != 0 && (r & bit) != 0) {
      r ^= bit;
      bit >>= 1;
    }
    r |= bit;
  }
  for (unsigned c = 2; c <= n; c <<= 1) {
    const unsigned h = c / 2;
    const double theta = (direction == -1 ? kTwoPi : -kTwoPi) / c;
    const double ct = std::cos(theta);
    const double st = std::sin(theta);
    double wre = 1.0, wim = 0.0;
    for (unsigned i = 0; i < h; ++i) {
      for (unsigned p = i; p < n; p += c) {
        const unsigned q = p + h;
        const double qre = re[S * q], qim = im[S * q];
        const double tre = qre * wre - qim * wim;
        const double tim = qre * wim + wre * qim;
        const double pre = re[S * p], pim = im[S * p];
        re[S * q] = pre - tre;
        im[S * q] = pim - tim;
        re[S * p] = pre + tre;
        im[S * p] = pim + tim;
      }
      const double nim = wre * st + wim * ct;
      wre = wre * ct - wim * st;
      wim = nim;
    }
  }
}

}  // namespace

int dofftc(int N, double* x, signed char direction) {
  fftcore<2>(N, direction, x, x + 1);
  return 0;
}

int dofftr(int N, double* re, double* im, signed char direction) {
  fftcore<1>(N, direction, re, im);
  return 0;
}

void fftc(int N, double* x) {
  dofftc(N, x, 1);
}
void ifftc(int N, double* x) {
  dofftc(N, x, -1);
}
void fftr(int N, double* re, double* im) {
  dofftr(N, re, im, 1);
}
void ifftr(int N, double* re, double* im) {
  dofftr(N, re, im, -1);
}
