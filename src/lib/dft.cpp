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

unsigned reversebits(unsigned i, int m) {
  unsigned r = 0;
  for (int k = 0; k < m; ++k) {
    r = (r << 1) | (i & 1u);
    i >>= 1;
  }
  return r;
}

// The two layouts differ only in where element k's parts live: Access maps k to
// references of its real and imaginary parts.
template <typename Access>
void fftcore(int N, signed char direction, Access at) {
  const int m = log2count(N);
  const unsigned n = static_cast<unsigned>(N);
  for (unsigned i = 0; i < n; ++i) {
    const unsigned r = reversebits(i, m);
    if (i < r) {
      auto [ire, iim] = at(i);
      auto [rre, rim] = at(r);
      std::swap(ire, rre);
      std::swap(iim, rim);
    }
  }
  for (unsigned c = 2; c <= n; c <<= 1) {
    const unsigned h = c / 2;
    const double theta = (direction == -1 ? kTwoPi : -kTwoPi) / c;
    const double ct = std::cos(theta);
    const double st = std::sin(theta);
    double wre = 1.0, wim = 0.0;
    for (unsigned i = 0; i < h; ++i) {
      for (unsigned g = 0; g < n; g += c) {
        auto [pre, pim] = at(g + i);
        auto [qre, qim] = at(g + i + h);
        const double tre = qre * wre - qim * wim;
        const double tim = qre * wim + wre * qim;
        qre = pre - tre;
        qim = pim - tim;
        pre += tre;
        pim += tim;
      }
      const double nim = wre * st + wim * ct;
      wre = wre * ct - wim * st;
      wim = nim;
    }
  }
}

struct PartRefs {
  double& re;
  double& im;
};

}  // namespace

int dofftc(int N, double* x, signed char direction) {
  fftcore(N, direction, [x](unsigned k) { return PartRefs{x[2 * k], x[2 * k + 1]}; });
  return 0;
}

int dofftr(int N, double* re, double* im, signed char direction) {
  fftcore(N, direction, [re, im](unsigned k) { return PartRefs{re[k], im[k]}; });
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
