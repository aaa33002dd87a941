// WAV files built byte by byte in the test, so that every header field is under control.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "wavm1616io.h"

using namespace zub;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Bytes go out lowest first, as WAV stores integers, and the shifts make that so on a host of
// either byte order: 2001 (0x7d1) becomes d1 07 00 00.
void put32(Bytes& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
}
// Only the low 16 bits of v are kept.
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
// Copies exactly four characters without a terminator, so tag must hold at least four; "fmt "
// needs its trailing space.
void puttag(Bytes& b, const char* tag) {
  b.insert(b.end(), tag, tag + 4);
}
// The top byte is made unsigned before its shift, since a promoted int would run into the sign bit
// at 24. There is no bounds check: at + 3 must lie inside b.
uint32_t get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The header's claim (datasize) and the bytes present (data) are set separately, so a test can
// make them disagree. datasize has no default and must be set before makewav reads it.
struct WavSpec {
  uint32_t fmtsize = 16, tag = 1, channels = 1, rate = 16000, bits = 16;
  bool listchunk = false;
  uint32_t datasize;  // as written in the header
  Bytes data;         // bytes actually present
};

Bytes makewav(const WavSpec& s) {
  Bytes b;
  puttag(b, "RIFF");
  // The 36 counts "WAVE" (4), a 16-byte format chunk with its head (24) and the data chunk's head
  // (8).
  put32(b, 36 + s.datasize);
  puttag(b, "WAVE");
  puttag(b, "fmt ");
  put32(b, s.fmtsize);
  put16(b, s.tag);
  put16(b, s.channels);
  put32(b, s.rate);
  put32(b, s.rate * s.channels * s.bits / 8);
  put16(b, s.channels * s.bits / 8);
  put16(b, s.bits);
  // A fmtsize of 18 adds two zero bytes. One of 14 adds none and removes none: the 16 bytes of
  // fields are still written, so the data tag starts two bytes after the place the size announces.
  for (uint32_t k = 16; k < s.fmtsize; ++k) b.push_back(0);
  if (s.listchunk) {
    puttag(b, "LIST");
    put32(b, 4);
    puttag(b, "INFO");
  }
  puttag(b, "data");
  put32(b, s.datasize);
  b.insert(b.end(), s.data.begin(), s.data.end());
  return b;
}

Bytes samplebytes(const std::vector<int16_t>& s) {
  Bytes b;
  for (int16_t v : s) put16(b, static_cast<uint16_t>(v));
  return b;
}

// Each test gets its own directory, named by process and test, so tests run in parallel don't
// touch each other's files.
class WavFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("wav_" + std::to_string(getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier process with the same number would otherwise bring its files
    // along.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string store(const char* name, const Bytes& b) const {
    const std::string p = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned. A name used again is overwritten.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    return p;
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  static Bytes load(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

// Steps of 97 from -32768 change both bytes often and wrap at 65536: sample 675 is 32707, sample
// 676 is -32732.
std::vector<int16_t> ramp(size_t n) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<int16_t>(static_cast<int>(i * 97 % 65536) - 32768);
  return s;
}

TEST_F(WavFiles, CanonicalAndExtendedFormatChunksRead) {
  const auto s = ramp(1000);
  WavSpec layout;
  layout.datasize = 2000;
  layout.data = samplebytes(s);
  std::vector<double> x;
  ASSERT_EQ(wavreadm1616(store("canon.wav", makewav(layout)), x), 1000u);
  // Exact comparison is right here, because dividing a 16-bit integer by a power of two loses
  // nothing in a double.
  for (size_t i = 0; i < 1000; ++i) EXPECT_EQ(x[i], s[i] / 32768.0) << i;
  layout.fmtsize = 18;  // WAVEFORMATEX with cbSize: two extra bytes skipped
  ASSERT_EQ(wavreadm1616(store("ext.wav", makewav(layout)), x), 1000u);
  EXPECT_EQ(x[999], s[999] / 32768.0);
  // Odd data size: the last byte is ignored.
  layout.fmtsize = 16;
  layout.datasize = 2001;
  layout.data.push_back(0x7f);
  ASSERT_EQ(wavreadm1616(store("odd.wav", makewav(layout)), x), 1000u);
}

TEST_F(WavFiles, UnsupportedFormatsAreRefused) {
  const Bytes data = samplebytes(ramp(10));
  struct Case {
    const char* what;
    WavSpec layout;
  };
  std::vector<Case> cases;
  // Every case starts from the same ten-sample layout and departs in one respect, so a refusal
  // points to that respect.
  auto base = [&] {
    WavSpec s;
    s.datasize = 20;
    s.data = data;
    return s;
  };
  cases.push_back({"stereo", base()});
  cases.back().layout.channels = 2;
  cases.push_back({"8 kHz", base()});
  cases.back().layout.rate = 8000;
  cases.push_back({"8 bit", base()});
  cases.back().layout.bits = 8;
  cases.push_back({"24 bit", base()});
  cases.back().layout.bits = 24;
  cases.push_back({"compressed", base()});
  cases.back().layout.tag = 3;
  cases.push_back({"list chunk before data", base()});
  cases.back().layout.listchunk = true;
  cases.push_back({"empty data chunk", base()});
  cases.back().layout.datasize = 0;
  cases.back().layout.data.clear();
  cases.push_back({"format chunk shorter than PCM's", base()});
  cases.back().layout.fmtsize = 14;
  for (const Case& c : cases) {
    // x starts with a value in it, so the check below shows that a refusal empties the vector.
    std::vector<double> x{1.0};
    EXPECT_EQ(wavreadm1616(store("bad.wav", makewav(c.layout)), x), 0u) << c.what;
    EXPECT_TRUE(x.empty()) << c.what;
  }
  std::vector<double> x;
  Bytes riff = makewav(base());
  std::memcpy(riff.data(), "RIFX", 4);
  EXPECT_EQ(wavreadm1616(store("rifx.wav", riff), x), 0u);
  EXPECT_EQ(wavreadm1616(path("missing.wav"), x), 0u);
}

TEST_F(WavFiles, TruncatedFilesAreSafe) {
  WavSpec layout;
  layout.datasize = 20;
  layout.data = samplebytes(ramp(10));
  // Built while datasize is still 20: 44 header bytes and 20 of data. The later change to layout
  // doesn't reach it.
  const Bytes full = makewav(layout);
  std::vector<double> x;
  // Every cut inside the 44-byte header is refused.
  for (size_t cut = 0; cut < 44; ++cut)
    EXPECT_EQ(wavreadm1616(store("cut.wav", Bytes(full.begin(), full.begin() + cut)), x), 0u)
        << cut;
  // A header that claims far more data than present gives the samples present.
  layout.datasize = 0xfffffff0u;
  ASSERT_EQ(wavreadm1616(store("liar.wav", makewav(layout)), x), 10u);
  EXPECT_EQ(x[9], ramp(10)[9] / 32768.0);
  // Header only, claiming data: nothing to read.
  EXPECT_EQ(wavreadm1616(store("hollow.wav", Bytes(full.begin(), full.begin() + 44)), x), 0u);
}

TEST_F(WavFiles, WrittenHeaderAndSampleScaling) {
  std::vector<double> x{0.5, -0.5, 1.2, -1.2, 0.5 / 32768, -0.5 / 32768, NAN, 32767.0 / 32768,
                        -1.0};
  const std::vector<double> original = x;
  ASSERT_EQ(wavwritem1616(path("o.wav"), x.data(), x.size(), 0, 1), x.size());
  // Converting in place would put nine 16-bit values, 18 bytes, over the start of x, so the first
  // two doubles are enough to show it. Bytes are compared because the NaN never equals itself.
  EXPECT_EQ(std::memcmp(x.data(), original.data(), 2 * sizeof(double)), 0);  // copy = 1: untouched
  const Bytes b = load(path("o.wav"));
  ASSERT_EQ(b.size(), 44 + 2 * x.size());
  const uint32_t n = x.size();
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(get32(b, 4), 2 * n + 36);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(get32(b, 16), 16u);
  EXPECT_EQ(b[20] | b[21] << 8, 1);
  EXPECT_EQ(b[22] | b[23] << 8, 1);
  EXPECT_EQ(get32(b, 24), 16000u);
  EXPECT_EQ(get32(b, 28), 32000u);
  EXPECT_EQ(b[32] | b[33] << 8, 2);
  EXPECT_EQ(b[34] | b[35] << 8, 16);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(get32(b, 40), 2 * n);
  // Values are scaled by 32768, truncated toward zero and clamped: 1.2 gives 39321.6 and is held
  // at 32767, half a step either way gives 0, and so does NaN.
  const std::vector<int16_t> want{16384, -16384, 32767, -32768, 0, 0, 0, 32767, -32768};
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(static_cast<int16_t>(b[44 + 2 * i] | b[45 + 2 * i] << 8), want[i]) << i;

  // Read back and write again: the same 16-bit values.
  std::vector<double> y;
  ASSERT_EQ(wavreadm1616(path("o.wav"), y), n);
  ASSERT_EQ(wavwritem1616(path("p.wav"), y.data(), n, 0, 0), n);
  EXPECT_EQ(load(path("p.wav")), b);
  int16_t inplace[9];
  std::memcpy(inplace, y.data(), sizeof inplace);  // copy != 1: converted in place
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(inplace[i], want[i]);
}

TEST_F(WavFiles, NormalisationAndFailedWrites) {
  std::vector<double> x{0.1, -0.25, 0.5, 0.0};
  ASSERT_EQ(wavwritem1616(path("n.wav"), x.data(), 4, 1, 1), 4u);
  EXPECT_DOUBLE_EQ(x[2], 0.99);  // normalised in the caller's array
  const Bytes b = load(path("n.wav"));
  // Sample 2 lies at byte 44 + 2 * 2 = 48, and 0.99 * 32768 = 32440.32 truncates to 32440.
  EXPECT_EQ(static_cast<int16_t>(b[48] | b[49] << 8), 32440);
  std::vector<double> zeros(8, 0.0);
  // Silence has no peak to scale by: the result is 0 and the samples stay as they were.
  EXPECT_EQ(wavampnormalize(zeros.data(), 8), 0);
  EXPECT_EQ(zeros, std::vector<double>(8, 0.0));
  // Failure to write is reported, and an existing file is not destroyed.
  std::vector<double> s(100000, 0.1);
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(wavwritem1616("/dev/full", s.data(), s.size(), 0, 1), 0u);
  }
  EXPECT_EQ(wavwritem1616(path("none/x.wav"), s.data(), 10, 0, 1), 0u);
  // Twice this count overflows the 32-bit size field. The refusal must come before any sample is
  // read, as s holds only 100000, and before the file is opened, as the next check wants n.wav
  // unchanged.
  EXPECT_EQ(wavwritem1616(path("n.wav"), s.data(), 4294967295u, 0, 1), 0u);  // header can't hold it
  EXPECT_EQ(load(path("n.wav")), b);
}

TEST(WavConversions, ShortDoubleTables) {
  const int16_t s[4] = {-32768, -1, 0, 32767};
  double d[4];
  wavshort2double(4, s, d);
  EXPECT_EQ(d[0], -1.0);
  EXPECT_EQ(d[1], -1.0 / 32768);
  EXPECT_EQ(d[3], 32767.0 / 32768);
  int16_t back[4];
  wavdouble2short(4, d, back);
  EXPECT_EQ(std::vector<int16_t>(back, back + 4), std::vector<int16_t>(s, s + 4));
}

// Clipped samples are those whose 16-bit value is not the truncation of x * 32768, found
// here sample by sample from that definition.
TEST(WavConversions, ClippedSamplesCounted) {
  // The values sit on both sides of each limit: 32767.9 and -32768.9 truncate into range, while
  // 1.0 becomes 32768 and is clipped. The five clipped are 1.0, 1.5, -32769 / 32768, -3.0 and
  // 1e300.
  const double x[] = {1.0, 32767.9 / 32768, 1.5, -1.0, -32768.9 / 32768, -32769.0 / 32768, -3.0,
                      NAN, 1e300,           0.0, 0.5};
  constexpr uint32_t n = sizeof x / sizeof x[0];
  uint32_t want = 0;
  for (double v : x) {
    if (std::isnan(v)) continue;
    // The truncated value stays a double, since 1e300 would not fit an integer type.
    const double t = std::trunc(v * 32768);
    want += t > 32767 || t < -32768;
  }
  // Pins the loop's own count to the one made by hand, so the library isn't compared with a faulty
  // reference.
  EXPECT_EQ(want, 5u);
  EXPECT_EQ(wavcountclipped(x, n), want);
}

}  // namespace
