// Runs analysewaveform (and synthesisewaveform of its result) COUNT times on a WAV file,
// as one call of the Python package does each: bench/python_bench.py counts the
// instructions of 1 and 3 calls under callgrind, here and from Python, so that the
// difference is the cost of one call without the process around it.
//   vocoder_calls file.wav analyse|synthesise COUNT
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ccanalysis.h"
#include "pitchanalysis.h"
#include "vocoder.h"
#include "wavm1616io.h"
#include "windowing.h"

using namespace zub;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::vector<double> signal;
  const uint32_t n = wavreadm1616(argv[1], signal);
  if (n == 0) return 1;
  const std::string job = argv[2];
  const int count = std::atoi(argv[3]);
  const uint32_t nframes = static_cast<uint32_t>(getnumanalysisframes(n, 80, 0));
  std::vector<double> f0(nframes), fv(nframes), cc(nframes * 40);
  auto analyse = [&] {
    std::vector<double> x = signal;
    randstate rng = randinit(1);
    analysewaveform(x.data(), n, 16000, analysisdefaults(16000), nframes, f0.data(), false, fv.data(),
                    cc.data(), rng, nullptr);
  };
  const uint32_t nout = getwaveformlength(80, nframes);
  double sum = 0;
  auto synthesise = [&] {
    std::vector<double> lf0 = f0, c = cc, out(nout);
    f02logf0(nframes, lf0.data());
    synthesisewaveform(lf0.data(), c.data(), fv.data(), nframes, 39, 16000, 80, 0.42,
                       synthesisoptions{1, 1, 0, 0, 0, true, 0.42}, out.data(), nout);
    sum += out[nout / 2];
  };
  if (job == "analyse") {
    for (int i = 0; i < count; ++i) analyse();
  } else {
    analyse();
    for (int i = 0; i < count; ++i) synthesise();
  }
  std::printf("%g\n", sum);
  return 0;
}
