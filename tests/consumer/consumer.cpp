// A program outside the project that links the installed library: one FFT and one
// window length, checked.
#include <cmath>
#include <cstdio>

#include "dft.h"
#include "windowing.h"

int main() {
  double x[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  fftc(4, x);  // an impulse transforms to all ones
  const bool ok = x[0] == 1 && x[2] == 1 && x[4] == 1 && x[6] == 1 && getwinlengthceilpot2(801) == 1024;
  std::printf("%s\n", ok ? "consumer ok" : "consumer wrong");
  return ok ? 0 : 1;
}
