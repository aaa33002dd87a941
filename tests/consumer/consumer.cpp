// A program outside the project that links the installed library: one FFT and one
// window length through the umbrella header, one name through its own header, checked.
#include <zub/windowing.h>
#include <zub/zub.h>

#include <cstdio>

int main() {
  double x[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  zub::fftc(4, x);  // an impulse transforms to all ones
  const bool ok =
      x[0] == 1 && x[2] == 1 && x[4] == 1 && x[6] == 1 && zub::getwinlengthceilpot2(801) == 1024;
  std::printf("%s\n", ok ? "consumer ok" : "consumer wrong");
  return ok ? 0 : 1;
}
