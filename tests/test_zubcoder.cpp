// End-to-end tests of the analysis program: the built zubcoder run on real speech and on
// small constructed files, one case per row of its message table and per behaviour of its
// options.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "programrunner.h"

namespace {

using e2e::run;
const std::string kCoder = ZUB_CODER_PATH;
const std::string kData = ZUB_TEST_DATA_DIR;
const std::string kSpeech = kData + "/cards_001.wav";  // 1.1 s, 17526 samples
constexpr uint32_t kSpeechSamples = 17526;

class Coder : public e2e::Folder {
 protected:
  // The streams of wav analysed as the samples come and whole, with the options given.
  void expectstreamedaswhole(const std::string& wav, const std::vector<std::string>& options);
};

uint32_t frames(uint32_t n, uint32_t lframe) {
  return (n - 1) / lframe + 1;
}

TEST_F(Coder, HelpAndArgumentErrors) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}, {kSpeech, "--help"}}) {
    const auto help = run(kCoder, args);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("  === ZUBCODER v0.99 ===\n"), std::string::npos);
    EXPECT_NE(help.out.find("   zubcoder filein filef0 filecc [filefv] [params]\n"),
              std::string::npos);
    EXPECT_NE(help.out.find("   --ccmeth=1      0: harmonics + interpolation + mcep\n"),
              std::string::npos);
  }
  const std::string f0 = path("a.lf0"), cc = path("a.cc");
  struct Case {
    std::vector<std::string> args;
    std::string reason;  // the line between the error and the pointer to the help
  };
  for (const Case& c : std::vector<Case>{
           {{kSpeech},
            "Expected 3 or 4 file names (filein filef0 filecc [filefv]) before the "
            "options, got 1"},
           {{kSpeech, f0},
            "Expected 3 or 4 file names (filein filef0 filecc [filefv]) before "
            "the options, got 2"},
           {{"--lframe=80", kSpeech, f0, cc},
            "'" + kSpeech +
                "' is not an option: file names come first, then options as "
                "--name=value"},
           {{kSpeech, f0, cc, "--lframe=100", "--lframe=120"},
            "Option --lframe is given more than once"},
           {{kSpeech, f0, cc, "--lframe=abc"}, "The value 'abc' of --lframe is not a whole number"},
           {{kSpeech, f0, cc, "--lframe="}, "Option --lframe needs a value, as in --lframe=VALUE"},
           {{kSpeech, f0, cc, "--nosuchoption=1"}, "Unknown option '--nosuchoption=1'"},
           {{kSpeech, f0, cc, path("a.fv"), path("extra"), "--lframe=80"},
            "Expected 3 or 4 file names (filein filef0 filecc [filefv]) before the options, got "
            "5"},
       }) {
    const auto r = run(kCoder, c.args);
    EXPECT_EQ(r.status, 2) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err,
              "Error: incorrect input arguments.\n" + c.reason + ".\nType 'zubcoder' for help.\n")
        << c.args.back();
  }
  const auto bad = run(kCoder, {kSpeech, f0, cc, "--indlist=5-3"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "Error: bad formatted indlist.\n");
  EXPECT_FALSE(std::filesystem::exists(f0));
}

TEST_F(Coder, AbsurdValuesAreRefusedWithAReason) {
  const std::string f0 = path("a.lf0"), cc = path("a.cc");
  for (auto [opt, msg] : std::vector<std::pair<std::string, std::string>>{
           {"--lframe=0", "Error: --lframe must be at least 1 sample.\n"},
           {"--ccord=-1", "Error: --ccord must lie between 0 and 2000.\n"},
           {"--ccord=100000", "Error: --ccord must lie between 0 and 2000.\n"},
           {"--f0min=0.001",
            "Error: --f0min and --f0max must satisfy 20 <= f0min < f0max <= fs/2 (Hz).\n"},
           {"--f0min=600",
            "Error: --f0min and --f0max must satisfy 20 <= f0min < f0max <= fs/2 (Hz).\n"},
           {"--f0max=30000",
            "Error: --f0min and --f0max must satisfy 20 <= f0min < f0max <= fs/2 (Hz).\n"},
           {"--fs=7999", "Error: --fs must be 0 (the file's own rate) or 8000 to 48000 (Hz).\n"},
           {"--fs=96000", "Error: --fs must be 0 (the file's own rate) or 8000 to 48000 (Hz).\n"},
           {"--channel=-1", "Error: --channel must be 0 (mix) or a channel from 1.\n"},
           {"--alpha=1", "Error: --alpha must lie strictly between -1 and 1.\n"},
           {"--ccmeth=5", "Error: --ccmeth must be one of the methods 0 to 4.\n"},
           {"--ccmeth=-1", "Error: --ccmeth must be one of the methods 0 to 4.\n"},
           {"--f0acc=-2", "Error: --f0acc must lie between 0 and 5.\n"},
           {"--f0load=2", "Error: --f0load must be 0 or 1.\n"},
           {"--htsscale=2", "Error: --htsscale must be 0 or 1.\n"},
           {"--zfill=-1", "Error: --zfill must be 0 (off) or a run length in samples.\n"},
       }) {
    const auto r = run(kCoder, {kSpeech, f0, cc, opt});
    EXPECT_EQ(r.status, 2) << opt;
    EXPECT_EQ(r.err, msg) << opt;
  }
  EXPECT_FALSE(std::filesystem::exists(cc));
}

TEST_F(Coder, StreamsOnRealSpeech) {
  const std::string f0 = path("a.lf0"), cc = path("a.cc"), fv = path("a.fv");
  const auto r = run(kCoder, {kSpeech, f0, cc, fv});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const uint32_t nf = frames(kSpeechSamples, 80);
  const auto lf0 = e2e::readfloats(f0), c = e2e::readfloats(cc), v = e2e::readfloats(fv);
  ASSERT_EQ(lf0.size(), nf);
  ASSERT_EQ(c.size(), nf * 40);
  ASSERT_EQ(v.size(), nf);
  size_t voiced = 0;
  for (uint32_t i = 0; i < nf; ++i) {
    // Unvoiced frames hold exactly -1e10; voiced ones ln f0 within the search range.
    if (lf0[i] == -1e10f) {
      continue;
    }
    ++voiced;
    EXPECT_GE(lf0[i], std::log(60.0f) - 1e-4f) << i;
    EXPECT_LE(lf0[i], std::log(500.0f) + 1e-4f) << i;
  }
  EXPECT_GT(voiced, 40u);
  for (float x : c) EXPECT_TRUE(std::isfinite(x));
  for (float x : v) EXPECT_TRUE(x == 0.0f || (x >= 1000.0f && x < 8000.0f));
  // Bit-identical on a second run (the fill noise follows the generator's default seed).
  const std::string cc2 = path("b.cc"), f02 = path("b.lf0"), fv2 = path("b.fv");
  ASSERT_EQ(run(kCoder, {kSpeech, f02, cc2, fv2}).status, 0);
  EXPECT_EQ(e2e::readbytes(cc), e2e::readbytes(cc2));
  EXPECT_EQ(e2e::readbytes(f0), e2e::readbytes(f02));
  EXPECT_EQ(e2e::readbytes(fv), e2e::readbytes(fv2));
  // Without a fourth name there is no voicing stream.
  ASSERT_EQ(run(kCoder, {kSpeech, path("c.lf0"), path("c.cc")}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(path("c.fv")));
  EXPECT_EQ(e2e::readbytes(path("c.cc")), e2e::readbytes(cc));
}

TEST_F(Coder, EveryMethodGivesFiniteCepstra) {
  std::vector<std::vector<float>> streams;
  for (int m : {0, 1, 2, 3, 4}) {
    const std::string cc = path("m" + std::to_string(m) + ".cc");
    ASSERT_EQ(
        run(kCoder, {kSpeech, path("m.lf0"), cc, "--ccmeth=" + std::to_string(m), "--ccord=24"})
            .status,
        0);
    streams.push_back(e2e::readfloats(cc));
    ASSERT_EQ(streams.back().size(), frames(kSpeechSamples, 80) * 25u) << m;
    for (float x : streams.back()) ASSERT_TRUE(std::isfinite(x)) << m;
  }
  EXPECT_NE(streams[1], streams[0]);
}

TEST_F(Coder, OptionsChangeWhatTheyShould) {
  const std::string f0 = path("a.lf0"), cc = path("a.cc");
  // Case-insensitive names; the frame shift sets the frame count.
  ASSERT_EQ(run(kCoder, {kSpeech, f0, cc, "--LFrame=100"}).status, 0);
  EXPECT_EQ(e2e::readfloats(f0).size(), frames(kSpeechSamples, 100));
  // htsscale 1 (default) = unscaled with c0 + 5 and the rest doubled.
  ASSERT_EQ(run(kCoder, {kSpeech, f0, path("s1.cc")}).status, 0);
  ASSERT_EQ(run(kCoder, {kSpeech, f0, path("s2.cc"), "--htsscale=0"}).status, 0);
  const auto s1 = e2e::readfloats(path("s1.cc")), s2 = e2e::readfloats(path("s2.cc"));
  ASSERT_EQ(s1.size(), s2.size());
  for (size_t i = 0; i < s1.size(); ++i) {
    const float want = i % 40 == 0 ? s2[i] + 5.0f : 2.0f * s2[i];
    EXPECT_NEAR(s1[i], want, 1e-5f * std::max(1.0f, std::fabs(want))) << i;
  }
  // f0acc beyond 5 runs 5 iterations, with a warning saying so.
  ASSERT_EQ(run(kCoder, {kSpeech, path("r5.lf0"), path("r5.cc"), "--f0acc=5"}).status, 0);
  const auto r9 = run(kCoder, {kSpeech, path("r9.lf0"), path("r9.cc"), "--f0acc=9"});
  ASSERT_EQ(r9.status, 0);
  EXPECT_EQ(r9.err, "Warning: --f0acc=9 is outside 0...5; 5 is used.\n");
  EXPECT_EQ(e2e::readbytes(path("r5.lf0")), e2e::readbytes(path("r9.lf0")));
  EXPECT_NE(e2e::readbytes(path("r5.lf0")), e2e::readbytes(f0));
}

TEST_F(Coder, LoadedPitchStreams) {
  const uint32_t nf = frames(kSpeechSamples, 80);
  const std::string cc = path("a.cc"), fv = path("a.fv");
  auto stream = [](uint32_t n) {
    std::vector<float> v(n, -1e10f);
    for (uint32_t i = n / 4; i < n / 2; ++i) v[i] = std::log(110.0f);
    return v;
  };
  // One value per frame: kept as it is, and the other streams follow it; with refinement
  // the track is rewritten.
  e2e::writefloats(path("same.lf0"), stream(nf));
  const auto same = e2e::readbytes(path("same.lf0"));
  const auto kept = run(kCoder, {kSpeech, path("same.lf0"), cc, fv, "--f0load=1"});
  ASSERT_EQ(kept.status, 0);
  EXPECT_EQ(kept.err, "");
  EXPECT_EQ(e2e::readbytes(path("same.lf0")), same);
  EXPECT_EQ(e2e::readfloats(cc).size(), nf * 40);
  const auto v = e2e::readfloats(fv);
  ASSERT_EQ(v.size(), nf);
  EXPECT_EQ(v[nf / 8], 0.0f);  // unvoiced in the loaded track, so no voicing either
  ASSERT_EQ(run(kCoder, {kSpeech, path("same.lf0"), cc, "--f0load=1", "--f0acc=2"}).status, 0);
  EXPECT_NE(e2e::readbytes(path("same.lf0")), same);
  EXPECT_EQ(e2e::readfloats(path("same.lf0")).size(), nf);
  // Tracks that cannot serve are refused, naming the file, and nothing is written.
  struct Refused {
    std::vector<float> track;
    std::string message;
  };
  std::vector<float> nan = stream(nf), hz = stream(nf), zero = stream(nf);
  nan[7] = NAN;
  hz[nf / 3] = 110.0f;  // plain Hz
  zero[3] = 0.0f;       // 0 meant as unvoiced
  const std::string t = path("t.lf0");
  for (const Refused& c : std::vector<Refused>{
           {stream(nf + 30), "Error: " + t + " holds " + std::to_string(nf + 30) +
                                 " frames but the signal has " + std::to_string(nf) +
                                 " at a frame shift of 80 samples.\n"},
           {stream(nf / 2), "Error: " + t + " holds " + std::to_string(nf / 2) +
                                " frames but the signal has " + std::to_string(nf) +
                                " at a frame shift of 80 samples.\n"},
           {nan, "Error: " + t +
                     " frame 7 holds nan, which is not log-f0 (ln Hz up to ln "
                     "8000, or -1e10 for unvoiced).\n"},
           {hz, "Error: " + t + " frame " + std::to_string(nf / 3) +
                    " holds 110, which is not log-f0 (ln Hz up to ln 8000, or -1e10 for "
                    "unvoiced).\n"},
           {zero, "Error: " + t +
                      " frame 3 holds 0, which is not log-f0 (ln Hz up to ln 8000, "
                      "or -1e10 for unvoiced).\n"},
       }) {
    e2e::writefloats(t, c.track);
    const auto before = e2e::readbytes(t);
    const auto r = run(kCoder, {kSpeech, t, path("r.cc"), path("r.fv"), "--f0load=1"});
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(e2e::readbytes(t), before);
    EXPECT_FALSE(std::filesystem::exists(path("r.cc")));
  }
  // A track asked for that cannot be read (a mistyped name): a failed file, nothing
  // tracked in its place or written under that name.
  std::filesystem::remove(path("r.cc"));
  const auto r = run(kCoder, {kSpeech, path("none.lf0"), path("r.cc"), "--f0load=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: could not read the pitch track " + path("none.lf0") +
                       " (--f0load=1).\nReason: No such file or directory.\n");
  EXPECT_FALSE(std::filesystem::exists(path("none.lf0")));
  EXPECT_FALSE(std::filesystem::exists(path("r.cc")));
}

TEST_F(Coder, FillingRunsOfIdenticalSamples) {
  // Speech-like noise with one run of 160 or 161 equal samples in the middle.
  for (int run : {160, 161}) {
    std::vector<int16_t> s(4000);
    uint32_t state = 12345;
    for (auto& v : s) {
      state = state * 1103515245 + 12345;
      v = static_cast<int16_t>((state >> 16) % 2001) - 1000;
    }
    for (int i = 0; i < run; ++i) s[2000 + i] = 0;
    s[1999] = 5;
    s[2000 + run] = 7;
    const std::string wav = path("run.wav");
    e2e::writewav(wav, s);
    const auto r = e2e::run(kCoder, {wav, path("r.lf0"), path("r.cc")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              run == 161 ? "Warning: zeros in " + wav + " have been filled with noise.\n" : "")
        << run;
  }
}

TEST_F(Coder, FilesThatCannotBeReadOrWritten) {
  const auto missing = run(kCoder, {path("missing.wav"), path("a.lf0"), path("a.cc")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: could not open " + path("missing.wav") +
                             ".\nReason: No such file or directory.\n");
  EXPECT_FALSE(std::filesystem::exists(path("a.lf0")));
  const std::string nodir = path("no/such/dir/a.cc");
  const auto r = run(kCoder, {kSpeech, path("a.lf0"), nodir, path("no/a.fv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: could not create " + nodir + ".\nError: could not create " +
                       path("no/a.fv") + ".\n");
  // The streams of an input are written as a set: the one that could be is not left new
  // beside the others' old files (here: none).
  EXPECT_FALSE(std::filesystem::exists(path("a.lf0")));
  EXPECT_TRUE(std::filesystem::is_empty(path("")));
  // An earlier stream stands as it was when another of the set fails (a full disk).
  if (std::filesystem::exists("/dev/full")) {
    const std::vector<unsigned char> earlier(64, 5);
    std::ofstream(path("a.lf0"), std::ios::binary)
        .write(reinterpret_cast<const char*>(earlier.data()), earlier.size());
    const auto f = run(kCoder, {kSpeech, path("a.lf0"), "/dev/full"});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "Error: could not create /dev/full.\n");
    EXPECT_EQ(e2e::readbytes(path("a.lf0")), earlier);
  }
}

TEST_F(Coder, BatchGoesOnPastAMissingFile) {
  std::filesystem::copy_file(kSpeech, path("utt01.wav"));
  std::filesystem::copy_file(kSpeech, path("utt03.wav"));
  const auto r = run(kCoder, {path("utt00.wav"), path("utt00.lf0"), path("utt00.cc"),
                              path("utt00.fv"), "--indlist=1-3", "--cctimeit=2"});
  EXPECT_EQ(r.status, 1);
  // Each rewritten input name on its own line; the first file is timed (once), the
  // missing one reported on standard error, the last one analysed without timing.
  const std::string want1 = path("utt01.wav") + "\nTime: ";
  EXPECT_EQ(r.out.rfind(want1, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n" + path("utt02.wav") + "\n" + path("utt03.wav") + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Time:", 1 + r.out.find("Time:")), std::string::npos);
  EXPECT_EQ(r.err, "Error: could not open " + path("utt02.wav") +
                       ".\nReason: No such file or directory.\nError: 1 of the batch's files "
                       "failed.\n");
  EXPECT_TRUE(std::filesystem::exists(path("utt01.cc")));
  EXPECT_FALSE(std::filesystem::exists(path("utt02.cc")));
  EXPECT_TRUE(std::filesystem::exists(path("utt03.fv")));
  EXPECT_EQ(e2e::readbytes(path("utt01.cc")), e2e::readbytes(path("utt03.cc")));
}

}  // namespace

namespace {

// A 16-bit mono WAV of the samples given, at rate fs.
void writewavat(const std::string& name, const std::vector<int16_t>& s, uint32_t fs) {
  e2e::writewav(name, s);
  // The writer's header is for 16 kHz: the rate and byte rate patched in.
  auto bytes = e2e::readbytes(name);
  for (int b = 0; b < 4; ++b) {
    bytes[24 + b] = static_cast<unsigned char>(fs >> (8 * b));
    bytes[28 + b] = static_cast<unsigned char>((2 * fs) >> (8 * b));
  }
  std::FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<int16_t> samplesof(const std::string& wav) {
  const auto b = e2e::readbytes(wav);
  std::vector<int16_t> s;
  for (size_t i = 44; i + 1 < b.size(); i += 2) s.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
  return s;
}

}  // namespace

// A regular file of more than a minute is read twice, a block at a time, and analysed as
// the samples come; its streams and description are those of the analysis of the whole
// signal, byte for byte (--cctimeit=1 times the first file and so analyses it whole):
// speech at 16 kHz, with a stretch of digital silence that the fill noise fills, and at
// 22.05 kHz on a 5 ms grid; and in a batch, where the fill noise's generator carries on
// from file to file as the whole-signal analysis carries it. (48 kHz: tools/outputs.sh
// and the analysis stream's own test.)
// The same bytes (--cctimeit=1 analyses the first file of a batch whole).
void Coder::expectstreamedaswhole(const std::string& wav, const std::vector<std::string>& options) {
  SCOPED_TRACE(wav);
  std::vector<std::string> streamed{wav, path("s.lf0"), path("s.cc"), path("s.fv")};
  std::vector<std::string> whole{wav, path("w.lf0"), path("w.cc"), path("w.fv"), "--cctimeit=1"};
  streamed.insert(streamed.end(), options.begin(), options.end());
  whole.insert(whole.end(), options.begin(), options.end());
  const auto s = e2e::run(kCoder, streamed), w = e2e::run(kCoder, whole);
  ASSERT_EQ(s.status, 0) << s.err;
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(s.err, w.err);  // the fill's warning, where there is one
  for (const char* ext : {"lf0", "cc", "fv", "json"})
    EXPECT_EQ(e2e::readbytes(path(std::string("s.") + ext)),
              e2e::readbytes(path(std::string("w.") + ext)))
        << ext;
}

// Speech repeated to 66 s, over the minute beyond which files are analysed as they come.
std::vector<int16_t> speechof66s() {
  const auto once = samplesof(kSpeech);
  std::vector<int16_t> speech;
  for (int i = 0; i < 60; ++i) speech.insert(speech.end(), once.begin(), once.end());
  return speech;
}

TEST_F(Coder, FilesAnalysedAsTheSamplesComeGiveTheWholeSignalsStreams) {
  const auto speech = speechof66s();
  auto silent = speech;
  std::fill(silent.begin() + 4000, silent.begin() + 9000, int16_t{0});
  writewavat(path("speech.wav"), speech, 16000);
  writewavat(path("silent.wav"), silent, 16000);
  writewavat(path("at22050.wav"), speech, 22050);  // the same samples, taken at 22.05 kHz
  expectstreamedaswhole(path("speech.wav"), {});
  expectstreamedaswhole(path("silent.wav"), {});
  expectstreamedaswhole(path("at22050.wav"), {"--fperiod=5"});
  // A batch of two silent stretches: the second file's fill noise follows the first's.
  for (const char* name : {"b001.wav", "b002.wav"})
    std::filesystem::copy_file(path("silent.wav"), path(name));
  const auto s = run(kCoder, {path("b???.wav"), path("s???.lf0"), path("s???.cc"), "--indlist=1-2"});
  const auto w = run(kCoder, {path("b???.wav"), path("w???.lf0"), path("w???.cc"), "--indlist=1-2",
                              "--cctimeit=1"});
  ASSERT_EQ(s.status, 0) << s.err;
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(e2e::readbytes(path("s002.cc")), e2e::readbytes(path("w002.cc")));
  EXPECT_NE(e2e::readbytes(path("s002.cc")), e2e::readbytes(path("s001.cc")));  // other noise
}

// A resampled file is resampled as it is read: the streams of the whole file resampled,
// and, since --maxdur bounds only what is held whole, the same beyond it.
TEST_F(Coder, ResampledLongFilesAreResampledAsTheyAreRead) {
  writewavat(path("speech.wav"), speechof66s(), 16000);
  expectstreamedaswhole(path("speech.wav"), {"--fs=22050"});
  const auto bounded = run(kCoder, {path("speech.wav"), path("b.lf0"), path("b.cc"), path("b.fv"),
                                    "--fs=22050", "--maxdur=30"});
  ASSERT_EQ(bounded.status, 0) << bounded.err;
  for (const char* ext : {"lf0", "cc", "fv"})
    EXPECT_EQ(e2e::readbytes(path(std::string("b.") + ext)),
              e2e::readbytes(path(std::string("w.") + ext)))
        << ext;
}

// A loaded track (--f0load) is followed as the samples come: the streams of the whole
// file's analysis with that track, its file left as it was unless the refinement changes
// it, and the same beyond --maxdur. The track: the file's own, a fifth higher.
TEST_F(Coder, LoadedTracksAreFollowedAsTheSamplesCome) {
  writewavat(path("speech.wav"), speechof66s(), 16000);
  ASSERT_EQ(run(kCoder, {path("speech.wav"), path("t.lf0"), path("t.cc")}).status, 0);
  auto track = e2e::readfloats(path("t.lf0"));
  for (float& v : track)
    if (v > -1e9f) v += static_cast<float>(std::log(1.5));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--f0acc=2"}, {"--maxdur=30"}}) {
    SCOPED_TRACE(options.empty() ? "" : options[0]);
    e2e::writefloats(path("s.lf0"), track);
    e2e::writefloats(path("w.lf0"), track);
    std::vector<std::string> streamed{path("speech.wav"), path("s.lf0"), path("s.cc"),
                                      path("s.fv"), "--f0load=1"};
    std::vector<std::string> whole{path("speech.wav"), path("w.lf0"), path("w.cc"), path("w.fv"),
                                   "--f0load=1", "--cctimeit=1"};
    streamed.insert(streamed.end(), options.begin(), options.end());
    const bool bounded = !options.empty() && options[0] == "--maxdur=30";
    if (!bounded) whole.insert(whole.end(), options.begin(), options.end());
    const auto sr = run(kCoder, streamed), wr = run(kCoder, whole);
    ASSERT_EQ(sr.status, 0) << sr.err;
    ASSERT_EQ(wr.status, 0) << wr.err;
    for (const char* ext : {"lf0", "cc", "fv"})
      EXPECT_EQ(e2e::readbytes(path(std::string("s.") + ext)),
                e2e::readbytes(path(std::string("w.") + ext)))
          << ext;
    if (options.empty()) EXPECT_EQ(e2e::readfloats(path("s.lf0")), track);  // left as it was
    else if (!bounded) EXPECT_NE(e2e::readfloats(path("s.lf0")), track);   // refined
  }
}

// The refinement follows each frame's final voicing as the samples come. Where the pitch
// search gives frames before its paths meet, the file is analysed whole: a shift of 2 ms
// makes its 40 frames of look-ahead 80 ms, which some 260 frames of the prompts outrun (48
// of them decided otherwise than in the batch). Beyond --maxdur, where the whole signal is
// not held, the streams stand as they came, with a warning.
TEST_F(Coder, RefinedOrOutrunLongFilesGiveTheWholeSignalsStreams) {
  writewavat(path("speech.wav"), speechof66s(), 16000);
  // Recorded speech: Debian's alsa-utils voice prompts (GPL-2, 48 kHz), joined to 68 s and
  // taken to 16 kHz by the mean of each three samples (the test needs no resampler).
  std::vector<int16_t> prompts;
  for (int i = 0; i < 6; ++i)
    for (const char* prompt : {"Front_Center", "Front_Left", "Front_Right", "Rear_Center",
                               "Rear_Left", "Rear_Right", "Side_Left", "Side_Right"}) {
      const auto p = samplesof(std::string("/usr/share/sounds/alsa/") + prompt + ".wav");
      for (size_t k = 0; k + 2 < p.size(); k += 3)
        prompts.push_back(static_cast<int16_t>(std::floor((p[k] + p[k + 1] + p[k + 2]) / 3.0)));
    }
  writewavat(path("prompts.wav"), prompts, 16000);
  expectstreamedaswhole(path("speech.wav"), {"--f0acc=2"});
  // Without a voicing stream the refinement takes 4500 Hz in every frame, as the batch's;
  // --maxdur=30 shows the file read as it comes.
  const auto refined = run(kCoder, {path("speech.wav"), path("r.lf0"), path("r.cc"), "--f0acc=2",
                                    "--maxdur=30"});
  const auto whole = run(kCoder, {path("speech.wav"), path("q.lf0"), path("q.cc"), "--f0acc=2",
                                  "--cctimeit=1"});
  ASSERT_EQ(refined.status, 0) << refined.err;
  ASSERT_EQ(whole.status, 0) << whole.err;
  for (const char* ext : {"lf0", "cc", "json"})
    EXPECT_EQ(e2e::readbytes(path(std::string("r.") + ext)),
              e2e::readbytes(path(std::string("q.") + ext)))
        << ext;
  EXPECT_NE(e2e::readbytes(path("r.lf0")), e2e::readbytes(path("s.lf0")));  // not fv's limits
  // At 2 ms, 40 frames of look-ahead (80 ms) leave frames undecided; the default's 2000
  // (4 s) none.
  expectstreamedaswhole(path("prompts.wav"), {"--lframe=32", "--lookahead=40"});
  const auto kept = run(kCoder, {path("prompts.wav"), path("k.lf0"), path("k.cc"), "--lframe=32",
                                 "--lookahead=40", "--maxdur=30"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(kept.err.find("were given by the bounded look-ahead of the pitch search"),
            std::string::npos)
      << kept.err;
}

// The cross-correlation tracker (--f0meth=1) too analyses long files as the samples come:
// the first reading measures its reference (the band-filtered peak, the loudest frame and
// the white floor), the second streams, each voiced run held until it ends; the streams
// are the whole analysis's, plain and refined (its precise refinement), and, with
// --maxdur=30, the same where the whole file may not be held.
TEST_F(Coder, CrossCorrelationLongFilesAreAnalysedAsTheSamplesCome) {
  writewavat(path("speech.wav"), speechof66s(), 16000);
  expectstreamedaswhole(path("speech.wav"), {"--f0meth=1", "--f0acc=2"});
  expectstreamedaswhole(path("speech.wav"), {"--f0meth=1"});
  const auto bounded = run(kCoder, {path("speech.wav"), path("b.lf0"), path("b.cc"), path("b.fv"),
                                    "--f0meth=1", "--maxdur=30"});
  ASSERT_EQ(bounded.status, 0) << bounded.err;
  for (const char* ext : {"lf0", "cc", "fv", "json"})
    EXPECT_EQ(e2e::readbytes(path(std::string("b.") + ext)),
              e2e::readbytes(path(std::string("w.") + ext)))
        << ext;
}
