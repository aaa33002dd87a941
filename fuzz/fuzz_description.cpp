// Arbitrary bytes as an analysis description: read or refused with a reason, never more;
// what is read lies in the ranges the reader promises, and writes back to the same.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "description.h"

using namespace zub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_description_" + std::to_string(getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  analysisdescription d;
  std::string reason;
  const int found = readdescription(path, d, reason);
  if (found == -1 && reason.empty()) __builtin_trap();
  if (found != 1) return 0;
  if (!(d.fs >= 1 && d.lframe >= 1 && d.frames >= 1 && std::fabs(d.alpha) < 1)) __builtin_trap();
  analysisdescription back;
  if (!writedescription(path, d) || readdescription(path, back, reason) != 1) __builtin_trap();
  if (back.fs != d.fs || back.lframe != d.lframe || back.ccord != d.ccord ||
      back.alpha != d.alpha || back.frames != d.frames || back.options != d.options)
    __builtin_trap();
  return 0;
}
