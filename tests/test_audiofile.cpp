// Audio files of every common kind: files written by libsndfile's own writer in each
// container and encoding, read back against the values their encodings store; the plain
// 16 kHz WAV read exactly as the first reader reads it; mixing and channel choice;
// resampling against closed forms; float and 16-bit output at any rate.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "audiofile.h"
#include "sndfilewriter.h"
#include "wavm1616io.h"

namespace {

using namespace zub;
constexpr double kPi = 3.141592653589793;
const std::string kData = ZUB_TEST_DATA_DIR;

class AudioFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zub_audio_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

// A test signal whose values are whole multiples of 2^-7: exact in every encoding from
// 8-bit PCM up, so each format must give back exactly these values.
std::vector<unsigned char> filebytes(const std::string& p) {
  std::vector<unsigned char> b(std::filesystem::file_size(p));
  std::FILE* f = std::fopen(p.c_str(), "rb");
  const size_t got = f ? std::fread(b.data(), 1, b.size(), f) : 0;
  if (f) std::fclose(f);
  b.resize(got);
  return b;
}

std::vector<double> exactsignal(size_t n) {
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = std::round(100.0 * std::sin(0.05 * i)) / 128.0;
  return x;
}

TEST_F(AudioFile, EveryContainerAndEncodingGivesTheStoredValues) {
  const auto x = exactsignal(3000);
  struct Case {
    const char* name;
    int format;
    double tolerance;  // 0: exact
  };
  for (const Case& c : std::vector<Case>{
           {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 0},
           {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0},
           {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0},
           {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 0},
           {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
           {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0},
           {"ext.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 0},
           {"s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0},
           {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},
           {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0},
           // Lossy: the waveform comes back within the codec's error.
           {"v.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.05},
       }) {
    ASSERT_TRUE(e2e::sfwrite(path(c.name), c.format, 22050, 1, x)) << c.name;
    std::vector<double> y;
    audioinfo info;
    std::string reason;
    ASSERT_EQ(audioread(path(c.name), 0, y, info, reason), x.size()) << c.name << ": " << reason;
    EXPECT_EQ(info.fs, 22050.0) << c.name;
    EXPECT_EQ(info.channels, 1u) << c.name;
    double worst = 0;
    for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(y[i] - x[i]));
    if (c.tolerance == 0)
      EXPECT_EQ(worst, 0.0) << c.name;
    else
      EXPECT_LT(worst, c.tolerance) << c.name;
    // The same bytes from memory: the same samples and description.
    const std::vector<unsigned char> bytes = filebytes(path(c.name));
    std::vector<double> m;
    audioinfo minfo;
    ASSERT_EQ(audioreadmemory(bytes.data(), bytes.size(), 0, m, minfo, reason), x.size())
        << c.name << ": " << reason;
    EXPECT_EQ(m, y) << c.name;
    EXPECT_EQ(minfo.fs, info.fs);
    EXPECT_EQ(minfo.format, info.format);
  }
}

TEST_F(AudioFile, BytesInMemoryAreReadAsTheirFileIs) {
  // A WAV file cut short, text, nothing: the same count, announcement or reason.
  const std::vector<unsigned char> whole = filebytes(kData + "/cards_001.wav");
  const std::vector<unsigned char> cut(whole.begin(), whole.begin() + 20000);
  const std::vector<unsigned char> text = {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'};
  for (const auto* bytes : {&cut, &text}) {
    std::FILE* f = std::fopen(path("f.wav").c_str(), "wb");
    std::fwrite(bytes->data(), 1, bytes->size(), f);
    std::fclose(f);
    std::vector<double> a, b;
    audioinfo ia, ib;
    std::string ra, rb;
    EXPECT_EQ(audioread(path("f.wav"), 0, a, ia, ra),
              audioreadmemory(bytes->data(), bytes->size(), 0, b, ib, rb));
    EXPECT_EQ(a, b);
    EXPECT_EQ(ia.announced, ib.announced);
    EXPECT_EQ(ra, rb);
  }
  std::vector<double> y;
  audioinfo info;
  std::string reason;
  EXPECT_EQ(audioreadmemory(cut.data(), 0, 0, y, info, reason), 0u);
  EXPECT_EQ(reason, "an empty file");
}

TEST_F(AudioFile, PlainWavReadsAsTheFirstReaderReadsIt) {
  for (const char* name : {"cards_001.wav", "librivox_0880.wav", "librivox_0930.wav"}) {
    std::vector<double> a, b;
    audioinfo info;
    std::string reason;
    const uint32_t n = wavreadm1616(kData + "/" + name, a);
    ASSERT_GT(n, 0u);
    ASSERT_EQ(audioread(kData + "/" + name, 0, b, info, reason), n) << reason;
    EXPECT_EQ(a, b) << name;  // bit for bit
    EXPECT_EQ(info.fs, 16000.0);
    EXPECT_EQ(info.format.find("WAV"), 0u) << info.format;
  }
}

TEST_F(AudioFile, ChannelsAreAveragedOrChosen) {
  // Left and right hold different exact signals; their mean is exact too.
  const auto left = exactsignal(2000);
  std::vector<double> frames;
  for (size_t i = 0; i < left.size(); ++i) {
    frames.push_back(left[i]);
    frames.push_back(-left[i] / 2);
    frames.push_back(0.25);
  }
  ASSERT_TRUE(e2e::sfwrite(path("three.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 3, frames));
  std::vector<double> y;
  audioinfo info;
  std::string reason;
  ASSERT_EQ(audioread(path("three.wav"), 0, y, info, reason), left.size());
  EXPECT_EQ(info.channels, 3u);
  for (size_t i = 0; i < left.size(); ++i)
    ASSERT_DOUBLE_EQ(y[i], (left[i] - left[i] / 2 + 0.25) / 3) << i;
  ASSERT_EQ(audioread(path("three.wav"), 2, y, info, reason), left.size());
  for (size_t i = 0; i < left.size(); ++i) ASSERT_EQ(y[i], -left[i] / 2) << i;
  EXPECT_EQ(audioread(path("three.wav"), 4, y, info, reason), 0u);
  EXPECT_EQ(reason, "it has 3 channels, so channel 4 does not exist");
  EXPECT_TRUE(y.empty());
}

// A duration cap, checked while reading: a file longer than it at its own rate is refused
// (a FLAC of hours of silence, a header claiming 1 Hz), one within it read whole.
TEST_F(AudioFile, InputsLongerThanTheCapAreRefusedWhileReading) {
  const auto x = exactsignal(20000);  // 2.5 s at 8 kHz, 20000 s at 1 Hz
  struct Case {
    const char* name;
    int format, rate;
    double cap;
    bool taken;
  };
  for (const Case& c : {Case{"cap.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 2.0, false},
                        Case{"cap2.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 2.5, true},
                        Case{"onehz.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 3600.0, false},
                        Case{"nocap.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 0.0, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(e2e::sfwrite(path(c.name), c.format, c.rate, 1, x));
    std::vector<double> y;
    audioinfo info;
    std::string reason;
    const uint32_t n = audioread(path(c.name), 0, y, info, reason, c.cap);
    if (c.taken) {
      EXPECT_EQ(n, x.size()) << reason;
    } else {
      EXPECT_EQ(n, 0u);
      EXPECT_TRUE(y.empty());
      char want[120];
      std::snprintf(want, sizeof want,
                    "it lasts more than %g s at its rate of %d Hz, the longest input taken", c.cap,
                    c.rate);
      EXPECT_EQ(reason, want);
    }
  }
}

TEST_F(AudioFile, ResamplingKeepsTheBandAndRemovesWhatLiesAbove) {
  // A 1 kHz and a 5 kHz tone from 48 kHz down to 16 kHz: both below the new Nyquist
  // frequency, so the output is the same two tones sampled at 16 kHz, with no delay.
  const uint32_t n = 48000;
  std::vector<double> x(n), y;
  auto tones = [](double t) {
    return 0.5 * std::sin(2 * kPi * 1000 * t) + 0.25 * std::cos(2 * kPi * 5000 * t + 0.3);
  };
  for (uint32_t i = 0; i < n; ++i) x[i] = tones(i / 48000.0);
  ASSERT_EQ(audioresample(x.data(), n, 48000, 16000, y), 0);
  ASSERT_EQ(y.size(), 16000u);
  double worst = 0;
  for (uint32_t i = 2000; i < 14000; ++i)  // away from the edges' filter transients
    worst = std::max(worst, std::fabs(y[i] - tones(i / 16000.0)));
  EXPECT_LT(worst, 1e-4);
  // 6 kHz at 16 kHz down to 8 kHz: above the new Nyquist frequency, so removed (the
  // resampler's stop band is far below 16-bit quantisation).
  std::vector<double> high(16000), low;
  for (uint32_t i = 0; i < high.size(); ++i) high[i] = 0.9 * std::sin(2 * kPi * 6000 * i / 16000.0);
  ASSERT_EQ(audioresample(high.data(), 16000, 16000, 8000, low), 0);
  ASSERT_EQ(low.size(), 8000u);
  double peak = 0;
  for (uint32_t i = 1000; i < 7000; ++i) peak = std::max(peak, std::fabs(low[i]));
  EXPECT_LT(peak, 1e-5);
  // 44.1 kHz: round(n 44100/16000) samples; equal rates copy; bad rates are refused.
  ASSERT_EQ(audioresample(x.data(), 1001, 16000, 44100, y), 0);
  EXPECT_EQ(y.size(), 2759u);  // 1001 * 2.75625 = 2759.0
  ASSERT_EQ(audioresample(x.data(), 100, 16000, 16000, y), 0);
  EXPECT_EQ(y, std::vector<double>(x.begin(), x.begin() + 100));
  EXPECT_EQ(audioresample(x.data(), 100, 0, 16000, y), -1);
  EXPECT_EQ(audioresample(x.data(), 100, 16000, NAN, y), -1);
}

// The resampler fed in blocks gives audioresample's samples bit for bit, whatever the
// blocks, up to the rounded length (cut or padded at the end as audioresample's).
TEST_F(AudioFile, ResamplingInBlocksGivesTheWholeSignalsSamples) {
  const uint32_t n = 100003;
  std::vector<double> x(n);
  uint32_t seed = 7;
  for (uint32_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    x[i] = 0.5 * std::sin(0.01 * i) + (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 0.1;
  }
  for (const auto& [fsin, fsout] : std::vector<std::pair<double, double>>{
           {48000, 16000}, {44100, 48000}, {16000, 22050}, {22050, 22050}}) {
    std::vector<double> whole;
    ASSERT_EQ(audioresample(x.data(), n, fsin, fsout, whole), 0);
    for (size_t block : {size_t{1}, size_t{317}, size_t{4096}, size_t{n}}) {
      SCOPED_TRACE(testing::Message() << fsin << " -> " << fsout << ", blocks of " << block);
      resamplestream r;
      ASSERT_TRUE(r.open(fsin, fsout, n));
      std::vector<double> y;
      for (size_t at = 0; at < n; at += block)
        ASSERT_TRUE(r.push(x.data() + at, std::min<size_t>(block, n - at), y));
      ASSERT_TRUE(r.finish(y));
      ASSERT_EQ(y.size(), whole.size());
      EXPECT_EQ(y, whole);
    }
  }
  resamplestream r;
  EXPECT_FALSE(r.open(0, 16000, 10));
  EXPECT_FALSE(r.open(16000, NAN, 10));
  std::vector<double> y;
  EXPECT_FALSE(r.push(x.data(), 1, y));  // not open
}

TEST_F(AudioFile, WritesFloatAndSixteenBitsAtAnyRate) {
  std::vector<double> x = {0.5, -0.25, 1.5, -2.0, NAN, -1e300, 1.0 / 3};
  std::vector<double> copy = x;
  ASSERT_EQ(audiowrite(path("f.wav"), copy.data(), 7, 44100, audioencoding::float32, 0), 7u);
  // The header a float WAV carries: format tag 3, 32 bits, the rate, a fact chunk.
  std::FILE* f = std::fopen(path("f.wav").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char h[58];
  ASSERT_EQ(std::fread(h, 1, 58, f), 58u);
  std::fclose(f);
  EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
  EXPECT_EQ(h[20] | h[21] << 8, 3);
  EXPECT_EQ(h[24] | h[25] << 8 | h[26] << 16, 44100);
  EXPECT_EQ(h[34], 32);
  EXPECT_EQ(std::memcmp(h + 38, "fact", 4), 0);
  EXPECT_EQ(std::filesystem::file_size(path("f.wav")), 58u + 4 * 7);
  // Beyond single precision's range the value saturates: sample 5 holds -FLT_MAX.
  const float lowest = -std::numeric_limits<float>::max();
  unsigned char bits[4];
  std::memcpy(bits, &lowest, 4);
  f = std::fopen(path("f.wav").c_str(), "rb");
  unsigned char all[58 + 28];
  ASSERT_EQ(std::fread(all, 1, sizeof all, f), sizeof all);
  std::fclose(f);
  EXPECT_EQ(std::memcmp(all + 58 + 4 * 5, bits, 4), 0);
  // The rest read back through libsndfile: single precision, NaN as 0. (The saturated
  // value itself is refused by the reader, as no sound reaches it.)
  std::vector<double> y;
  audioinfo info;
  std::string reason;
  copy = x;
  copy[5] = 0.75;
  ASSERT_EQ(audiowrite(path("f.wav"), copy.data(), 7, 44100, audioencoding::float32, 0), 7u);
  ASSERT_EQ(audioread(path("f.wav"), 0, y, info, reason), 7u) << reason;
  EXPECT_EQ(info.fs, 44100.0);
  const std::vector<double> want = {
      0.5, -0.25, 1.5, -2.0, 0.0, 0.75, static_cast<double>(1.0f / 3)};
  EXPECT_EQ(y, want);
  // 16 bits at 48 kHz: the first writer's conversion, the rate in the header.
  copy = {0.5, -0.25, 0.999, -1.0};
  ASSERT_EQ(audiowrite(path("s.wav"), copy.data(), 4, 48000, audioencoding::pcm16, 0), 4u);
  ASSERT_EQ(audioread(path("s.wav"), 0, y, info, reason), 4u);
  EXPECT_EQ(info.fs, 48000.0);
  EXPECT_EQ(y, (std::vector<double>{0.5, -0.25, std::trunc(0.999 * 32768) / 32768, -1.0}));
  // Rates a header cannot hold, or that are not whole, write nothing.
  EXPECT_EQ(audiowrite(path("r.wav"), copy.data(), 4, 22050.5, audioencoding::pcm16, 0), 0u);
  EXPECT_EQ(audiowrite(path("r.wav"), copy.data(), 4, 0, audioencoding::float32, 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(path("r.wav")));
}

TEST_F(AudioFile, FilesThatCannotServeSayWhy) {
  std::vector<double> y;
  audioinfo info;
  std::string reason;
  EXPECT_EQ(audioread(path("none.wav"), 0, y, info, reason), 0u);
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_EQ(audioread(dir_.string(), 0, y, info, reason), 0u);
  EXPECT_EQ(reason, "a folder, not a file");
  std::FILE* f = std::fopen(path("text.wav").c_str(), "wb");
  std::fputs("this is not audio at all, only words in a file named like audio\n", f);
  std::fclose(f);
  EXPECT_EQ(audioread(path("text.wav"), 0, y, info, reason), 0u);
  EXPECT_EQ(reason, "not an audio file of a known format");
  // A float file holding infinity.
  std::vector<double> x = {0.1, 0.2, INFINITY, 0.3};
  ASSERT_TRUE(e2e::sfwrite(path("inf.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 1, x));
  EXPECT_EQ(audioread(path("inf.wav"), 0, y, info, reason), 0u);
  EXPECT_EQ(reason, "sample 2 is not a finite number");
  EXPECT_TRUE(y.empty());
  // Or a value no sound reaches: it would overflow the resampler and the analysis.
  x = {0.1, -2e6, 0.3};
  ASSERT_TRUE(e2e::sfwrite(path("huge.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 1, x));
  EXPECT_EQ(audioread(path("huge.wav"), 0, y, info, reason), 0u);
  EXPECT_EQ(reason, "sample 1 is -2e+06, beyond any audio level (+-1000)");
}

}  // namespace
