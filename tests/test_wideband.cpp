// The programs at other rates and on other files, on real speech: the 48 kHz voice prompts
// of Debian's alsa-utils (/usr/share/sounds/alsa, GPL-2, recorded speech) analysed at their
// own rate and synthesised back; the same recordings' pitch at 16 and 48 kHz; lossless
// containers, channels and resampling giving the streams the plain file gives; float output.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audiofile.h"
#include "programrunner.h"
#include "sndfilewriter.h"
#include "speechmeasures.h"

namespace {

using e2e::run;
using namespace zub;
const std::string kCoder = ZUB_CODER_PATH;
const std::string kDecoder = ZUB_DECODER_PATH;
const std::string kData = ZUB_TEST_DATA_DIR;
const std::string kPrompts = "/usr/share/sounds/alsa/";

class Wideband : public e2e::Folder {
 protected:
  void SetUp() override {
    e2e::Folder::SetUp();
    if (!std::filesystem::exists(kPrompts + "Front_Center.wav")) {
      SKIP_UNLESS_REQUIRED("the 48 kHz prompts of Debian's alsa-utils are not installed");
    }
  }
};

std::vector<double> readaudio(const std::string& path, double* fs = nullptr) {
  std::vector<double> x;
  audioinfo info;
  std::string reason;
  EXPECT_GT(audioread(path, 0, x, info, reason), 0u) << path << ": " << reason;
  if (fs) *fs = info.fs;
  return x;
}

struct Trip {
  double band8k, whole, voicing, pitch;
};

TEST_F(Wideband, RoundTripAt48kHz) {
  const std::string wav = kPrompts + "Front_Center.wav";
  // Analysis at rate (the file's own, or resampled to it), synthesis at that rate with the
  // decoder options, and the output against the input at that rate.
  // describe: whether the analysis writes its description (the decoder then follows it).
  auto trip = [&](int rate, const std::vector<std::string>& decoderoptions, bool describe = true) {
    Trip t{};
    const std::string fsword = "--fs=" + std::to_string(rate);
    EXPECT_EQ(run(kCoder, {wav, path("a.lf0"), path("a.cc"), path("a.fv"), fsword,
                           describe ? "--describe=1" : "--describe=0"})
                  .status,
              0);
    if (!describe) std::filesystem::remove(path("a.json"));
    std::vector<std::string> args = {path("a.lf0"), path("a.cc"), path("a.fv"), path("y.wav"),
                                     fsword};
    args.insert(args.end(), decoderoptions.begin(), decoderoptions.end());
    const auto r = run(kDecoder, args);
    EXPECT_EQ(r.status, 0) << r.err;
    double fs = 0;
    std::vector<double> x = readaudio(wav), y = readaudio(path("y.wav"), &fs), at;
    EXPECT_EQ(fs, rate);
    EXPECT_EQ(audioresample(x.data(), static_cast<uint32_t>(x.size()), 48000, rate, at), 0);
    const uint32_t shift = rate / 200;  // 5 ms
    const size_t frames = e2e::readfloats(path("a.lf0")).size();
    EXPECT_EQ(frames, (at.size() - 1) / shift + 1);
    EXPECT_EQ(y.size(), shift * (frames + 1) + 1);
    t.band8k = e2e::logspectraldistance(at, y, shift, 0, 8000, rate);
    t.whole = e2e::logspectraldistance(at, y, shift, 0, rate / 2, rate);
    // The output analysed again: its f0 one frame later is the input's.
    EXPECT_EQ(run(kCoder, {path("y.wav"), path("b.lf0"), path("b.cc")}).status, 0);
    const auto in = e2e::readfloats(path("a.lf0")), out = e2e::readfloats(path("b.lf0"));
    size_t agree = 0, both = 0, close = 0;
    for (size_t i = 0; i < frames; ++i) {
      const bool a = in[i] > -1e9f, b = out[i + 1] > -1e9f;
      agree += a == b;
      if (a && b) {
        ++both;
        close += std::fabs(std::exp(out[i + 1]) - std::exp(in[i])) <= 0.2 * std::exp(in[i]);
      }
    }
    t.voicing = static_cast<double>(agree) / frames;
    t.pitch = both ? static_cast<double>(close) / both : 0;
    return t;
  };
  // Measured: 7.7 dB over 0-8 kHz (8.0 at 16 kHz), 9.0 dB over the whole band, voicing
  // 0.99, pitch 1.00.
  const Trip good = trip(48000, {});
  EXPECT_EQ(e2e::readfloats(path("a.cc")).size(), e2e::readfloats(path("a.lf0")).size() * 60);
  EXPECT_LT(good.band8k, 8.2);
  EXPECT_LT(good.whole, 9.5);
  EXPECT_GT(good.voicing, 0.95);
  EXPECT_GT(good.pitch, 0.98);
  // Over 0-8 kHz at least as close as the round trip at 16 kHz of the same recording.
  const Trip narrow = trip(16000, {});
  EXPECT_LE(good.band8k, narrow.band8k);
  // Streams synthesised with another warping constant than they were made with (the 16 kHz
  // one) fail the same bounds: 12.6 and 12.7 dB. Their description prevents it: the
  // contradicting option is refused.
  const Trip wrong = trip(48000, {"--alpha=0.42"}, false);
  EXPECT_FALSE(wrong.band8k < 8.2 || wrong.whole < 9.5) << wrong.band8k << " " << wrong.whole;
  ASSERT_EQ(run(kCoder, {wav, path("a.lf0"), path("a.cc"), path("a.fv")}).status, 0);
  const auto refused =
      run(kDecoder, {path("a.lf0"), path("a.cc"), path("a.fv"), path("z.wav"), "--alpha=0.42"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "Error: --alpha=0.42 contradicts " + path("a.json") +
                             ", which records alpha=0.58 for these streams.\n");
}

// Modifications keep the level of the unmodified synthesis (whole-file RMS, within 1 dB):
// a raised or lowered pitch, a flattened or widened contour, a changed rate, a warped
// envelope; a female voice at 48 kHz and resampled to 16 kHz, and the bundled male and
// short recordings at 16 kHz. Before the level followed the envelope, x1.5 and x2 took
// 5.3 and 6.9 dB from the female voice, and a warping of -0.1 3.4 dB.
TEST_F(Wideband, ModificationsKeepTheLevel) {
  struct Voice {
    std::string wav, rate;
  };
  const std::vector<Voice> voices = {{kPrompts + "Front_Center.wav", "--fs=48000"},
                                     {kPrompts + "Front_Center.wav", "--fs=16000"},
                                     {kData + "/librivox_0880.wav", "--fs=16000"},
                                     {kData + "/cards_001.wav", "--fs=16000"}};
  const std::vector<std::string> changes = {"--fpitch=0.5", "--fpitch=1.5",  "--fpitch=2",
                                            "--fvpitch=0",  "--fvpitch=2",   "--fdur=0.9",
                                            "--fdur=1.1",   "--fwarp=-0.1", "--fwarp=0.1"};
  auto level = [](const std::vector<double>& y) {
    double power = 0;
    for (double v : y) power += v * v;
    return 10 * std::log10(power / y.size());
  };
  for (const Voice& v : voices) {
    SCOPED_TRACE(v.wav + " " + v.rate);
    ASSERT_EQ(run(kCoder, {v.wav, path("a.lf0"), path("a.cc"), path("a.fv"), v.rate}).status, 0);
    const std::vector<std::string> streams = {path("a.lf0"), path("a.cc"), path("a.fv")};
    auto synthesise = [&](const std::string& change) {
      std::vector<std::string> args = streams;
      args.push_back(path("y.wav"));
      if (!change.empty()) args.push_back(change);
      EXPECT_EQ(run(kDecoder, args).status, 0);
      return level(readaudio(path("y.wav")));
    };
    const double unmodified = synthesise("");
    for (const std::string& change : changes)
      EXPECT_NEAR(synthesise(change), unmodified, 1.0) << change;
  }
}

TEST_F(Wideband, PitchAgreesAt16And48kHz) {
  size_t frames = 0, agree = 0, both = 0, close = 0;
  for (const char* name : {"Front_Center.wav", "Front_Left.wav", "Rear_Right.wav", "Noise.wav"}) {
    const std::string wav = kPrompts + name;
    ASSERT_EQ(run(kCoder, {wav, path("h.lf0"), path("h.cc")}).status, 0);
    ASSERT_EQ(run(kCoder, {wav, path("l.lf0"), path("l.cc"), "--fs=16000"}).status, 0);
    const auto hi = e2e::readfloats(path("h.lf0")), lo = e2e::readfloats(path("l.lf0"));
    ASSERT_EQ(e2e::readfloats(path("l.cc")).size(), lo.size() * 40);  // 16 kHz defaults
    const size_t n = std::min(hi.size(), lo.size());
    EXPECT_LE(std::max(hi.size(), lo.size()) - n, 1u);
    for (size_t i = 0; i < n; ++i) {
      const bool a = lo[i] > -1e9f, b = hi[i] > -1e9f;
      agree += a == b;
      if (a && b) {
        ++both;
        close += std::fabs(std::exp(hi[i]) - std::exp(lo[i])) <= 0.01 * std::exp(lo[i]);
      }
    }
    frames += n;
  }
  EXPECT_GT(both, 300u);
  EXPECT_GE(static_cast<double>(agree) / frames, 0.97);
  EXPECT_GE(static_cast<double>(close) / both, 0.99);
}

TEST_F(Wideband, OtherFilesGiveThePlainFilesStreams) {
  // cards_001 (16 kHz, 16 bits) as FLAC, and as the left channel of a stereo 16-bit WAV
  // beside noise: --channel=1 and the FLAC give exactly the plain file's streams.
  const std::string plain = kData + "/cards_001.wav";
  const auto x = readaudio(plain);
  std::vector<double> stereo;
  for (size_t i = 0; i < x.size(); ++i) {
    stereo.push_back(x[i]);
    stereo.push_back(std::round(3000 * std::sin(1.7 * i * i)) / 32768);
  }
  ASSERT_TRUE(e2e::sfwrite(path("c.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, 1, x));
  ASSERT_TRUE(e2e::sfwrite(path("c2.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2, stereo));
  ASSERT_EQ(run(kCoder, {plain, path("p.lf0"), path("p.cc"), path("p.fv")}).status, 0);
  for (const std::vector<std::string>& input :
       {std::vector<std::string>{path("c.flac")}, {path("c2.wav"), "--channel=1"}}) {
    std::vector<std::string> args = {input[0], path("o.lf0"), path("o.cc"), path("o.fv")};
    args.insert(args.end(), input.begin() + 1, input.end());
    const auto r = run(kCoder, args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* e : {".lf0", ".cc", ".fv"})
      EXPECT_EQ(e2e::readbytes(path(std::string("o") + e)),
                e2e::readbytes(path(std::string("p") + e)))
          << input[0] << e;
  }
  // The mix of the two channels is another signal; a third channel does not exist.
  ASSERT_EQ(run(kCoder, {path("c2.wav"), path("m.lf0"), path("m.cc")}).status, 0);
  EXPECT_NE(e2e::readbytes(path("m.cc")), e2e::readbytes(path("p.cc")));
  const auto three = run(kCoder, {path("c2.wav"), path("m.lf0"), path("m.cc"), "--channel=3"});
  EXPECT_EQ(three.status, 1);
  EXPECT_EQ(three.err, "Error: could not open " + path("c2.wav") +
                           ".\nReason: it has 2 channels, so channel 3 does not exist.\n");
}

TEST_F(Wideband, FloatOutputHoldsTheSamplesUnclipped) {
  const std::string wav = kPrompts + "Front_Left.wav";
  ASSERT_EQ(run(kCoder, {wav, path("a.lf0"), path("a.cc"), path("a.fv")}).status, 0);
  ASSERT_EQ(run(kDecoder, {path("a.lf0"), path("a.cc"), path("a.fv"), path("f.wav"), "--fs=48000",
                           "--wavfloat=1", "--floud=4"})
                .status,
            0);
  const auto r = run(kDecoder, {path("a.lf0"), path("a.cc"), path("a.fv"), path("s.wav"),
                                "--fs=48000", "--floud=4"});
  ASSERT_EQ(r.status, 0);
  double fs = 0;
  const auto f = readaudio(path("f.wav"), &fs), s = readaudio(path("s.wav"));
  EXPECT_EQ(fs, 48000);
  EXPECT_EQ(e2e::readbytes(path("f.wav"))[20], 3);  // IEEE float
  ASSERT_EQ(f.size(), s.size());
  // Where the 16-bit file is not clipped the two agree to its resolution; where it is, the
  // float file keeps the peaks beyond full scale (and no clipping warning is given for it).
  size_t beyond = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (std::fabs(f[i]) < 0.999) {
      ASSERT_NEAR(f[i], s[i], 1.0 / 32768 + 1e-7) << i;
    }
    beyond += std::fabs(f[i]) > 1.0;
  }
  EXPECT_GT(beyond, 0u);
  EXPECT_NE(r.err.find("were clipped"), std::string::npos) << r.err;
}

// --align=1: output sample i stands for input sample i. The specified output centres frame
// t on sample (t + 1) shift, so the aligned file is that output from sample shift on, as
// long as the file analysed (its own sample count at its own rate) or, with --fdur, that
// length times shift'/shift; without the length recorded, frames x shift samples.
TEST_F(Wideband, AlignedOutputStandsForTheInput) {
  struct Case {
    std::string wav, rate;  // rate: --fs for the analysis, or empty for the file's own
    uint32_t shift;
  };
  for (const Case& c : {Case{kData + "/cards_001.wav", "", 80},
                        Case{kPrompts + "Front_Center.wav", "", 240},
                        Case{kPrompts + "Front_Center.wav", "--fs=44100", 221}}) {
    std::vector<std::string> coder = {c.wav, path("a.lf0"), path("a.cc"), path("a.fv")};
    if (!c.rate.empty()) coder.push_back(c.rate);
    ASSERT_EQ(run(kCoder, coder).status, 0) << c.wav;
    auto decode = [&](const std::string& out, std::vector<std::string> options) {
      std::vector<std::string> words = {path("a.lf0"), path("a.cc"), path("a.fv"), path(out),
                                        "--wavfloat=1"};
      words.insert(words.end(), options.begin(), options.end());
      const auto r = run(kDecoder, words);
      EXPECT_EQ(r.status, 0) << r.err;
      return readaudio(path(out));
    };
    const std::vector<double> plain = decode("p.wav", {}), aligned = decode("a.wav", {"--align=1"});
    const size_t frames = e2e::readfloats(path("a.lf0")).size();
    // The length analysed: the file's own count at its own rate; resampled, the count at
    // the new rate lies within a sample of the duration times that rate.
    const size_t input = readaudio(c.wav).size();
    if (c.rate.empty()) {
      EXPECT_EQ(aligned.size(), input) << c.wav;
    } else {
      EXPECT_NEAR(static_cast<double>(aligned.size()), input * 44100.0 / 48000.0, 1.0);
    }
    EXPECT_EQ((aligned.size() - 1) / c.shift + 1, frames);
    ASSERT_EQ(plain.size(), c.shift * (frames + 1) + 1);
    for (size_t i = 0; i < aligned.size(); ++i) ASSERT_EQ(aligned[i], plain[c.shift + i]) << i;
    // A duration change: the shift becomes floor(1.5 shift), the length in proportion.
    const uint32_t longer = c.shift * 3 / 2;
    const std::vector<double> slow = decode("s.wav", {"--align=1", "--fdur=1.5"});
    EXPECT_EQ(slow.size(), (aligned.size() * longer + c.shift / 2) / c.shift) << c.wav;
    // Without the length (a description written before it was recorded): frames x shift.
    std::ifstream in(path("a.json"));
    std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = json.find("\"samples\"");
    ASSERT_NE(at, std::string::npos);
    json.erase(at, json.find('\n', at) + 1 - at);
    std::ofstream(path("a.json")) << json;
    EXPECT_EQ(decode("o.wav", {"--align=1"}).size(), frames * c.shift) << c.wav;
  }
}

// --fperiod=MS: frame k on the sample nearest k MS ms at any rate. At 22.05 and 44.1 kHz
// (5 ms is 110.25 and 220.5 samples) the frame count is that of the grid, the description
// records it, the synthesis follows it (its length the grid's, --align=1 the input's), and
// a contradicting --fperiod is refused. Where MS ms is a whole number of samples the
// streams and the output are --lframe's byte for byte.
TEST_F(Wideband, TimeExactFrameGrid) {
  const std::string wav = kPrompts + "Front_Center.wav";
  for (const int fs : {22050, 44100}) {
    const std::string rate = "--fs=" + std::to_string(fs);
    ASSERT_EQ(run(kCoder, {wav, path("g.lf0"), path("g.cc"), path("g.fv"), rate, "--fperiod=5"})
                  .status,
              0);
    const size_t frames = e2e::readfloats(path("g.lf0")).size();
    std::ifstream in(path("g.json"));
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The analysed length, from the description, and the grid's count by integer steps:
    // frame k at floor((2 k 5 fs + 1000) / 2000).
    const size_t at = json.find("\"samples\": ");
    ASSERT_NE(at, std::string::npos) << json;
    const uint64_t n = std::stoull(json.substr(at + 11));
    auto centre = [fs](uint64_t k) { return (2 * k * 5 * fs + 1000) / 2000; };
    size_t expected = 0;
    while (centre(expected) < n) ++expected;
    EXPECT_EQ(frames, expected) << fs;
    EXPECT_NE(json.find("\"fperiod\": 5.0"), std::string::npos) << json;
    EXPECT_NE(json.find("\"lframe\": " + std::to_string(fs == 22050 ? 110 : 221)), std::string::npos);
    // Synthesis on the same grid, without options: frame t on the sample nearest (t + 1)
    // 5 ms, the last sample at (frames + 1) 5 ms.
    ASSERT_EQ(run(kDecoder, {path("g.lf0"), path("g.cc"), path("g.fv"), path("g.wav")}).status, 0);
    ASSERT_EQ(run(kDecoder, {path("g.lf0"), path("g.cc"), path("g.fv"), path("a.wav"), "--align=1"})
                  .status,
              0);
    double got = 0;
    EXPECT_EQ(readaudio(path("g.wav"), &got).size(), centre(frames + 1) + 1) << fs;
    EXPECT_EQ(got, fs);
    EXPECT_EQ(readaudio(path("a.wav")).size(), n) << fs;
    const auto bad = run(kDecoder, {path("g.lf0"), path("g.cc"), path("z.wav"), "--fperiod=10"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--fperiod=10 contradicts"), std::string::npos) << bad.err;
  }
  // Whole numbers of samples: 10 ms at 44.1 kHz is --lframe=441; 5 ms at 16 kHz the default.
  struct Same {
    std::vector<std::string> grid, samples;
  };
  for (const Same& c : {Same{{"--fs=44100", "--fperiod=10"}, {"--fs=44100", "--lframe=441"}},
                        Same{{"--fs=16000", "--fperiod=5"}, {"--fs=16000"}}}) {
    std::vector<std::string> a = {wav, path("p.lf0"), path("p.cc"), path("p.fv")},
                             b = {wav, path("q.lf0"), path("q.cc"), path("q.fv")};
    a.insert(a.end(), c.grid.begin(), c.grid.end());
    b.insert(b.end(), c.samples.begin(), c.samples.end());
    ASSERT_EQ(run(kCoder, a).status, 0);
    ASSERT_EQ(run(kCoder, b).status, 0);
    for (const char* s : {".lf0", ".cc", ".fv"})
      EXPECT_EQ(e2e::readbytes(path(std::string("p") + s)), e2e::readbytes(path(std::string("q") + s)))
          << c.grid[1] << s;
    ASSERT_EQ(run(kDecoder, {path("p.lf0"), path("p.cc"), path("p.fv"), path("p.wav")}).status, 0);
    ASSERT_EQ(run(kDecoder, {path("q.lf0"), path("q.cc"), path("q.fv"), path("q.wav")}).status, 0);
    EXPECT_EQ(e2e::readbytes(path("p.wav")), e2e::readbytes(path("q.wav"))) << c.grid[1];
  }
}

}  // namespace

// The streams' description carries their rate and the rest: streams of 48 and 44.1 kHz
// synthesise at their own rate without --fs; a contradicting option is refused with both
// values; streams without a description keep the old behaviour, with one warning a run.
TEST_F(Wideband, DescriptionsCarryRateShiftWarpingAndScaling) {
  const std::string wav = kPrompts + "Front_Center.wav";
  struct Rate {
    int fs;
    uint32_t shift;
    const char* alpha;
  };
  for (const Rate& r : {Rate{48000, 240, "0.58"}, Rate{44100, 221, "0.57"}}) {
    const std::string fs = "--fs=" + std::to_string(r.fs);
    ASSERT_EQ(run(kCoder, {wav, path("a.lf0"), path("a.cc"), path("a.fv"), fs}).status, 0);
    ASSERT_TRUE(std::filesystem::exists(path("a.json")));
    const auto plain = run(kDecoder, {path("a.lf0"), path("a.cc"), path("a.fv"), path("y.wav")});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    double rate = 0;
    const std::vector<double> y = readaudio(path("y.wav"), &rate);
    const size_t frames = e2e::readfloats(path("a.lf0")).size();
    EXPECT_EQ(rate, r.fs);
    EXPECT_EQ(y.size(), r.shift * (frames + 1) + 1);
    // The same bytes as with every parameter stated.
    ASSERT_EQ(run(kDecoder, {path("a.lf0"), path("a.cc"), path("a.fv"), path("s.wav"), fs,
                             "--lframe=" + std::to_string(r.shift),
                             std::string("--alpha=") + r.alpha, "--htsscale=1"})
                  .status,
              0);
    EXPECT_EQ(e2e::readbytes(path("y.wav")), e2e::readbytes(path("s.wav")));
    // Each contradiction, refused before anything is written (exit status 2).
    const std::string json = path("a.json");
    for (const auto& [option, said] : std::vector<std::pair<std::string, std::string>>{
             {"--fs=16000", "fs=" + std::to_string(r.fs)},
             {"--lframe=80", "lframe=" + std::to_string(r.shift)},
             {"--alpha=0.42", std::string("alpha=") + r.alpha},
             {"--htsscale=0", "htsscale=1"}}) {
      std::filesystem::remove(path("z.wav"));
      const auto bad =
          run(kDecoder, {path("a.lf0"), path("a.cc"), path("a.fv"), path("z.wav"), option});
      EXPECT_EQ(bad.status, 2) << option;
      EXPECT_EQ(bad.err, "Error: " + option + " contradicts " + json + ", which records " + said +
                             " for these streams.\n");
      EXPECT_FALSE(std::filesystem::exists(path("z.wav"))) << option;
    }
  }
  // Streams cut by a frame no longer match their description.
  std::vector<float> lf0 = e2e::readfloats(path("a.lf0")), cc = e2e::readfloats(path("a.cc"));
  const size_t per = cc.size() / lf0.size();
  lf0.pop_back();
  cc.resize(cc.size() - per);
  e2e::writefloats(path("a.lf0"), lf0);
  e2e::writefloats(path("a.cc"), cc);
  const auto cut = run(kDecoder, {path("a.lf0"), path("a.cc"), path("z.wav")});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "Error: " + path("a.json") + " describes " + std::to_string(lf0.size() + 1) +
                         " frames, but " + path("a.lf0") + " holds " + std::to_string(lf0.size()) +
                         ".\n");
  // A description of another order than the cepstral stream holds.
  {
    std::ifstream in(path("a.json"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.replace(text.find("\"ccord\": 59"), 11, "\"ccord\": 24");
    std::ofstream(path("a.json")) << text;
    lf0.push_back(-1e10f);  // the frame count restored
    cc.resize(cc.size() + per, 0.0f);
    e2e::writefloats(path("a.lf0"), lf0);
    e2e::writefloats(path("a.cc"), cc);
    const auto order = run(kDecoder, {path("a.lf0"), path("a.cc"), path("z.wav")});
    EXPECT_EQ(order.status, 1);
    EXPECT_EQ(order.err, "Error: " + path("a.json") + " describes cepstra of order 24, but " +
                             path("a.cc") + " holds order 59.\n");
  }
  // Without descriptions (--describe=0): a batch of two warns once, at 16 kHz as before.
  for (const char* i : {"1", "2"})
    ASSERT_EQ(run(kCoder, {wav, path(std::string("b") + i + ".lf0"),
                           path(std::string("b") + i + ".cc"), "--describe=0"})
                  .status,
              0);
  EXPECT_FALSE(std::filesystem::exists(path("b1.json")));
  const auto old = run(kDecoder, {path("b0.lf0"), path("b0.cc"), path("o0.wav"), "--indlist=1-2"});
  EXPECT_EQ(old.status, 0);
  EXPECT_EQ(old.err, "Warning: " + path("b1.cc") + " has no description beside it (" +
                         path("b1.json") +
                         "); its streams are taken as analysed at 16000 Hz, 80 samples a frame, "
                         "alpha 0.42; --fs=N states their rate.\n");
  double rate = 0;
  readaudio(path("o1.wav"), &rate);
  EXPECT_EQ(rate, 16000);
}
