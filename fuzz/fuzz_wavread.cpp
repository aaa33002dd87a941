// Arbitrary bytes as a WAV file: the reader must refuse or read, never crash or over-read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wavm1616io.h"

using namespace zub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_wavread_" + std::to_string(getpid()) + ".wav";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::vector<double> samples;
  const uint32_t n = wavreadm1616(path, samples);
  if (n != samples.size()) __builtin_trap();
  return 0;
}
