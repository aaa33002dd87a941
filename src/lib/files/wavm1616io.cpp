/*
 * Converts between full-scale doubles and 16-bit PCM, and reads and writes mono WAV files in that
 * form. Reading walks the header strictly forwards, one field at a time, then widens the samples
 * inside the vector they were read into. Writing builds the header, optionally scales the samples,
 * narrows them and passes both parts to writefilereplacing, which decides when the target changes.
 * Narrowing goes through toshort on both the array and the file path, so they clip and truncate
 * alike.
 */
#include "wavm1616io.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "fdoubleio.h"

namespace zub {

namespace {

constexpr uint32_t kSampleRate = 16000;
constexpr uint32_t kHeaderBytes = WAV_PCM16_HEADER_BYTES;
// Largest sample count whose RIFF size 2*count + 36 still fits the 32-bit field.

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Both limits are tested before the cast because converting an out-of-range double to int16_t is
// undefined. NaN fails both comparisons and so reaches its own test. Truncation is towards zero:
// 0.5 gives 16384, and 0.9/32768 and -0.9/32768 both give 0.
int16_t toshort(double x) {
  if (x >= 32767.0 / 32768.0) return 32767;
  if (x <= -1.0) return -32768;
  if (std::isnan(x)) return 0;
  return static_cast<int16_t>(std::trunc(x * 32768.0));
}

// Little-endian fields read one at a time, each failing on a short file.
class HeaderReader {
 public:
  explicit HeaderReader(std::FILE* f) : f_(f) {}
  bool id(const char* expected) {
    char b[4];
    return std::fread(b, 1, 4, f_) == 4 && std::memcmp(b, expected, 4) == 0;
  }
  bool u32(uint32_t& v) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, f_) != 4) return false;
    // Each byte is widened before its shift: as a promoted int, a top byte of 0x80 or more would
    // not fit after moving up 24 bits.
    v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
        static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return true;
  }
  bool u16(uint32_t& v) {
    unsigned char b[2];
    if (std::fread(b, 1, 2, f_) != 2) return false;
    v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8;
    return true;
  }
  // Reading the bytes, unlike seeking over them, notices the end of the file, so an overlong chunk
  // size fails here.
  bool skip(uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i)
      if (std::fgetc(f_) == EOF) return false;
    return true;
  }

 private:
  std::FILE* f_;
};

void putle32(unsigned char* b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(v >> (8 * k));
}
void putle16(unsigned char* b, uint32_t v) {
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

int wavshort2double(uint32_t count, const int16_t* shorts, double* doubles) {
  for (uint32_t i = count; i-- > 0;) doubles[i] = shorts[i] / 32768.0;
  return 0;
}

int wavdouble2short(uint32_t count, const double* doubles, int16_t* shorts) {
  for (uint32_t i = 0; i < count; ++i) shorts[i] = toshort(doubles[i]);
  return 0;
}

// The bounds lie one step outside the 16-bit range because truncation absorbs the fraction:
// 32767.5/32768 becomes 32767 and -32768.5/32768 becomes -32768 without clipping.
uint32_t wavcountclipped(const double* samples, uint32_t count) {
  uint32_t clipped = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (samples[i] >= 1.0 || samples[i] <= -32769.0 / 32768.0) ++clipped;
  return clipped;
}

int wavampnormalize(double* samples, uint32_t count) {
  double peak = 0.0;
  for (uint32_t i = 0; i < count; ++i)
    if (std::fabs(samples[i]) > peak) peak = std::fabs(samples[i]);
  if (peak == 0.0) return 0;  // silence stays silence rather than becoming 0*inf = NaN
  const double gain = 0.99 / peak;
  for (uint32_t i = 0; i < count; ++i) samples[i] *= gain;
  return 0;
}

uint32_t wavreadm1616(const std::string& name, std::vector<double>& samples) {
  samples.clear();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
  if (!file) return 0;
  HeaderReader h(file.get());
  uint32_t riffsize, fmtsize, tag, channels, rate, byterate, align, bits, datasize;
  if (!h.id("RIFF") || !h.u32(riffsize) || !h.id("WAVE") || !h.id("fmt ")) return 0;
  // A PCM format chunk has at least 16 bytes; anything shorter cannot be parsed.
  if (!h.u32(fmtsize) || fmtsize < 16) return 0;
  if (!h.u16(tag) || tag != 1) return 0;
  if (!h.u16(channels) || channels != 1) return 0;
  if (!h.u32(rate) || rate != kSampleRate) return 0;
  if (!h.u32(byterate) || !h.u16(align)) return 0;
  if (!h.u16(bits) || bits != 16) return 0;
  if (!h.skip(fmtsize - 16)) return 0;
  if (!h.id("data") || !h.u32(datasize) || datasize == 0) return 0;

  // Never trust the header's size for the allocation: take what the file really holds.
  const long here = std::ftell(file.get());
  // The distance to the end is measured by seeking there and back, so a stream that cannot seek is
  // refused.
  if (here < 0 || std::fseek(file.get(), 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(file.get());
  if (end < here || std::fseek(file.get(), here, SEEK_SET) != 0) return 0;
  // With datasize 1000 and 501 bytes left, present is 501 and n is 250.
  const uint64_t present = std::min<uint64_t>(datasize, static_cast<uint64_t>(end - here));
  const uint32_t n = static_cast<uint32_t>(present / 2);
  if (n == 0) return 0;
  try {
    samples.resize(n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // 16-bit values read into the start of the double array, widened from the last down.
  auto* bytes = reinterpret_cast<unsigned char*>(samples.data());
  const size_t got = std::fread(bytes, 2, n, file.get());
  for (size_t i = got; i-- > 0;) {
    // The bytes are joined as unsigned and then reinterpreted as signed: 00 80 gives 0x8000, which
    // is -32768 and widens to -1.0.
    const auto s =
        static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    samples[i] = s / 32768.0;
  }
  // A read error can deliver fewer values than n; the tail, never filled, is cut off.
  samples.resize(got);
  if (got == 0) samples.shrink_to_fit();
  return static_cast<uint32_t>(got);
}

uint32_t wavwritem1616(const std::string& name, double* samples, uint32_t count, uint8_t normalise,
                       uint8_t copy) {
  return wavwritem16(name, samples, count, kSampleRate, normalise, copy);
}

void wavpcm16header(unsigned char* header, uint32_t count, uint32_t rate) {
  std::memcpy(header, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36: 16000 samples give 32036
  // here and 32000 in the data size. The caller must keep count within WAV_MAX_SAMPLES, or the sum
  // wraps.
  putle32(header + 4, 2 * count + 36);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  putle32(header + 16, 16);
  putle16(header + 20, 1);
  putle16(header + 22, 1);
  putle32(header + 24, rate);
  putle32(header + 28, 2 * rate);
  putle16(header + 32, 2);
  putle16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  putle32(header + 40, 2 * count);
}

// Each sample is read whole before its two bytes are stored, which in-place use needs for value 0,
// whose bytes lie in its own double.
void wavpcm16encode(const double* samples, size_t count, unsigned char* bytes) {
  // Upwards: value i lands in bytes 2i, 2i+1, inside doubles that are already converted.
  for (size_t i = 0; i < count; ++i)
    putle16(bytes + 2 * i, static_cast<uint16_t>(toshort(samples[i])));
}

uint32_t wavwritem16(const std::string& name, double* samples, uint32_t count, uint32_t rate,
                     uint8_t normalise, uint8_t copy, replacementset* set) {
  // The rate limit keeps the byte rate, 2 * rate, within 32 bits. Checking comes before scaling,
  // so a call refused here leaves samples unchanged.
  if (name.empty() || count > WAV_MAX_SAMPLES || rate == 0 || rate > 0x7fffffffu) return 0;
  unsigned char header[kHeaderBytes];
  wavpcm16header(header, count, rate);

  // Scaling acts on the caller's array even when copy is 1, and it remains if the write later
  // fails.
  if (normalise == 1) wavampnormalize(samples, count);
  std::vector<unsigned char> temporary;
  unsigned char* bytes;
  if (copy == 1) {
    try {
      temporary.resize(2 * static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      return 0;
    }
    bytes = temporary.data();
  } else {
    bytes = reinterpret_cast<unsigned char*>(samples);
  }
  wavpcm16encode(samples, count, bytes);
  // A short write of either part returns false, which abandons the file. The header and bytes are
  // captured by reference, so they must outlive the call.
  const int status = writefilereplacing(name, [&](std::FILE* f) {
    return std::fwrite(header, 1, kHeaderBytes, f) == kHeaderBytes &&
           std::fwrite(bytes, 2, count, f) == count;
  }, set);
  // With a set, a returned count means the file is complete but may still be waiting for commit.
  return status == 0 ? count : 0;
}

}  // namespace zub
