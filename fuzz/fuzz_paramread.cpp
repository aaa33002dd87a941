// Arbitrary texts as option words, index lists, file names and number lists.
#include <cstdint>
#include <string>
#include <vector>

#include "paramread.h"

using namespace zub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words{text, "--" + text};
  int i = 0;
  double d = 0;
  searchintparam(2, words, "lframe", i);
  searchdoubleparam(2, words, "alpha", d);
  searchstringparam(2, words, "indlist");
  unreadparams(2, words);
  if (strnumdiagnose(text) == 0) {
    // A valid list is walked in bounded steps: every interval ends at or after its start.
    std::optional<size_t> pos = 0;
    uint64_t total = 0;
    while (pos) {
      const uint32_t start = strnumintervstart(text, *pos);
      const uint32_t end = strnumintervend(text, *pos, start);
      if (end < start) __builtin_trap();
      total += end - start + 1;
      pos = strnumnextinterv(text, *pos);
    }
    strnumdigits(text);
    strnumdefaultdigits(text);
    if (total < 100000) {
      std::vector<uint32_t> indices;
      if (strnum2numarray(text, indices) != total) __builtin_trap();
    }
  }
  std::string name = text;
  replacefileindex(name, 123);
  replacefileextension(name, ".wav");
  getfileindex(name);
  const uint32_t n = getnelemsinnumlist(text);
  std::vector<double> values(n);
  getelemsinnumlist(text, n, values.data());
  return 0;
}
