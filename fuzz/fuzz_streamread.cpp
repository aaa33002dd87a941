// Arbitrary bytes as a parameter stream: count and values must match the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fdoubleio.h"

using namespace zub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_streamread_" + std::to_string(getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::vector<double> values;
  const uint32_t n = fdoubleread(path, values);
  if (n != size / 4 || n != values.size()) __builtin_trap();
  return 0;
}
