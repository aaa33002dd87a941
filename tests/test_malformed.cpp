// Both programs on the committed corpus of malformed inputs (tests/data/malformed): the
// exit status, the exact message, the batch going on, nothing left half-written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "programrunner.h"

namespace {

using e2e::run;
const std::string kCoder = ZUB_CODER_PATH;
const std::string kDecoder = ZUB_DECODER_PATH;
const std::string kData = ZUB_TEST_DATA_DIR;
const std::string kBad = kData + "/malformed/";

class Malformed : public e2e::Folder {};

TEST_F(Malformed, AnalysisRefusesWhatItCannotReadAndKeepsEarlierOutputs) {
  // Good outputs from an earlier run stand where the failing runs would write.
  ASSERT_EQ(
      run(kCoder, {kData + "/cards_001.wav", path("o.lf0"), path("o.cc"), path("o.fv")}).status, 0);
  const auto lf0 = e2e::readbytes(path("o.lf0")), cc = e2e::readbytes(path("o.cc")),
             fv = e2e::readbytes(path("o.fv"));
  // Each unreadable file: today's first line, then the reason in words.
  const std::string sf = "malformed or of an unknown encoding (libsndfile: ";
  const std::vector<std::pair<std::string, std::string>> unreadable = {
      {"header_cut_20.wav", sf + "Error in WAV/W64/RF64 file. Malformed 'fmt ' chunk)"},
      {"header_cut_43.wav", "no samples"},
      {"zero_length_data.wav", "no samples"},
      {"one_byte_data.wav", "no samples"},
      {"fmt_size_huge.wav", sf + "Error in WAV/W64/RF64 file. Short 'fmt ' chunk)"},
      // Refused before libsndfile sees it: its header parser would loop for minutes.
      {"list_part_size_huge.wav",
       "its WAV header is corrupt (a LIST chunk holds a part of 4294967295 bytes)"},
      {"not_riff.wav", sf + "Error in WAV/W64/RF64 file. Malformed 'fmt ' chunk)"},
      {"empty.wav", "an empty file"},
      {"float_nan.wav", "sample 50 is not a finite number"},
      {"float_samples.wav", "sample 8 is 12560.6, beyond any audio level (+-1000)"},
      {"extensible_unknown_subformat.wav", sf + "File contains data in an unimplemented format)"},
      {"channels_zero.wav", sf + "Channel count is zero)"},
      {"flac_garbage.flac", sf + "File contains data in an unimplemented format)"},
      {"flac_cut_header.flac",
       "truncated: none of the 16000 samples its header announces can be read"},
      {"aiff_cut.aiff", sf + "File contains data in an unimplemented format)"},
      {"ogg_garbage.ogg", sf + "File contains data in an unimplemented format)"},
      {"no_such_file.wav", "No such file or directory"},
  };
  for (const auto& [name, reason] : unreadable) {
    const auto r = run(kCoder, {kBad + name, path("o.lf0"), path("o.cc"), path("o.fv")});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, "Error: could not open " + kBad + name + ".\nReason: " + reason + ".\n")
        << name;
    EXPECT_EQ(e2e::readbytes(path("o.lf0")), lf0) << name;
    EXPECT_EQ(e2e::readbytes(path("o.cc")), cc) << name;
    EXPECT_EQ(e2e::readbytes(path("o.fv")), fv) << name;
  }
  // Rates outside the analysis range: refused unless resampled into it.
  for (const char* name : {"rate_96000.wav", "rate_4000.wav"}) {
    const auto r = run(kCoder, {kBad + name, path("o.lf0"), path("o.cc")});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find("the analysis works at 8000 to 48000 Hz (--fs=N resamples)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(e2e::readbytes(path("o.lf0")), lf0) << name;
    EXPECT_EQ(run(kCoder, {kBad + name, path("p.lf0"), path("p.cc"), "--fs=16000"}).status, 0);
  }
  // A header claiming 1 Hz: 16000 samples last 4.4 hours there, beyond the default cap of
  // an hour; refused while reading, naming the way to raise it.
  {
    std::vector<unsigned char> onehz = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                                        'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                                        1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 16, 0,
                                        'd', 'a', 't', 'a', 0x00, 0x7d, 0, 0};  // 32000 bytes
    onehz.resize(onehz.size() + 32000, 0x10);
    const uint32_t riff = static_cast<uint32_t>(onehz.size() - 8);
    for (int b = 0; b < 4; ++b) onehz[4 + b] = static_cast<unsigned char>(riff >> (8 * b));
    std::ofstream(path("onehz.wav"), std::ios::binary)
        .write(reinterpret_cast<const char*>(onehz.data()), static_cast<std::streamsize>(onehz.size()));
    const auto r = run(kCoder, {path("onehz.wav"), path("z.lf0"), path("z.cc"), "--fs=16000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: could not open " + path("onehz.wav") +
                         ".\nReason: it lasts more than 3600 s at its rate of 1 Hz, the longest "
                         "input taken.\n(--maxdur=S raises the limit, now 3600 s.)\n");
  }
  // What the first reader refused and every common tool writes: read now.
  for (const char* name : {"list_chunk_before_data.wav", "stereo.wav", "rate_44100.wav"}) {
    const auto r = run(kCoder, {kBad + name, path("g.lf0"), path("g.cc")});
    EXPECT_EQ(r.status, 0) << name << r.err;
  }
  // A FLAC file cut in the middle: what decodes is analysed, with a warning.
  const auto cut = run(kCoder, {kBad + "flac_cut_half.flac", path("h.lf0"), path("h.cc")});
  EXPECT_EQ(cut.status, 0);
  EXPECT_EQ(cut.err, "Warning: " + kBad +
                         "flac_cut_half.flac is cut short: 4096 of the 16000 samples its header "
                         "announces are there.\n");
  // Sizes beyond the file: what is there is analysed; a data chunk cut short is said, as a
  // cut FLAC file is (a RIFF size alone beyond the file loses nothing).
  const auto r = run(kCoder, {kBad + "data_size_beyond_file.wav", path("d.lf0"), path("d.cc")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Warning: " + kBad + "data_size_beyond_file.wav is cut short: 200 of the "
                       "2147483520 samples its header announces are there.\n");
  EXPECT_EQ(e2e::readfloats(path("d.lf0")).size(), (200u - 1) / 80 + 1);
  // A real recording cut after 20000 bytes: 44 of header, 9978 samples of the 17526 its
  // data chunk declares (35052 bytes, the size field at offset 40).
  const auto whole = e2e::readbytes(std::string(ZUB_TEST_DATA_DIR) + "/cards_001.wav");
  ASSERT_EQ(whole[40] | whole[41] << 8 | whole[42] << 16, 35052);
  {
    std::ofstream cutfile(path("cut.wav"), std::ios::binary);
    cutfile.write(reinterpret_cast<const char*>(whole.data()), 20000);
  }
  const auto c = run(kCoder, {path("cut.wav"), path("c.lf0"), path("c.cc")});
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "Warning: " + path("cut.wav") +
                       " is cut short: 9978 of the 17526 samples its header announces are there.\n");
  EXPECT_EQ(run(kCoder, {kBad + "riff_size_beyond_file.wav", path("r.lf0"), path("r.cc")}).err, "");
  // No temporary file is left behind in the output folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// A named pipe is read when named on purpose, and never waited on for ever: without a
// writer the file fails after 10 s; with one it gives the file's own streams.
TEST_F(Malformed, NamedPipesAreReadOrGivenUpOn) {
  ASSERT_EQ(mkfifo(path("idle.wav").c_str(), 0600), 0);
  const auto idle = run(kCoder, {path("idle.wav"), path("i.lf0"), path("i.cc")});
  EXPECT_EQ(idle.status, 1);
  EXPECT_EQ(idle.err, "Error: could not open " + path("idle.wav") +
                          ".\nReason: it is a named pipe that nothing was written to within 10 s.\n");
  const std::string wav = std::string(ZUB_TEST_DATA_DIR) + "/cards_001.wav";
  ASSERT_EQ(run(kCoder, {wav, path("f.lf0"), path("f.cc")}).status, 0);
  ASSERT_EQ(mkfifo(path("fed.wav").c_str(), 0600), 0);
  std::thread writer([&] {
    const auto bytes = e2e::readbytes(wav);
    std::ofstream(path("fed.wav"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  });
  const auto fed = run(kCoder, {path("fed.wav"), path("p.lf0"), path("p.cc")});
  writer.join();
  EXPECT_EQ(fed.status, 0) << fed.err;
  EXPECT_EQ(e2e::readbytes(path("p.lf0")), e2e::readbytes(path("f.lf0")));
  EXPECT_EQ(e2e::readbytes(path("p.cc")), e2e::readbytes(path("f.cc")));
}

TEST_F(Malformed, SynthesisStreams) {
  struct Case {
    std::vector<std::string> streams;  // f0, cc [, fv]
    std::string message;               // with {0}, {1}, {2} for the stream paths
    bool writes;                       // a success (exit 0) that writes the output
  };
  const std::vector<Case> cases = {
      {{"empty.lf0", "flat.cc"}, "Error: could not open {0}.\nReason: it is empty.\n", false},
      {{"one_byte.lf0", "flat.cc"},
       "Error: could not open {0}.\nReason: it holds less than one value.\n",
       false},
      {{"three_bytes.lf0", "flat.cc"},
       "Error: could not open {0}.\nReason: it holds less than one value.\n",
       false},
      {{"voiced.lf0", "three_bytes.cc"},
       "Error: could not open {1}.\nReason: it holds less than one value.\n",
       false},
      {{"absent.lf0", "flat.cc"},
       "Error: could not open {0}.\nReason: No such file or directory.\n",
       false},
      {{"voiced.lf0", "mismatched.cc"},
       "Error: {0} and {1} have incompatible dimensions.\n",
       false},
      {{"voiced.lf0", "flat.cc", "short.fv"},
       "Warning: {0} and {2} have incompatible dimensions.\n",
       true},
      {{"voiced.lf0", "flat.cc", "empty.lf0"},
       "Warning: could not open {2}.\nReason: it is empty.\n",
       true},
      // Values no analysis writes: refused at the first one, naming the file and frame.
      {{"voiced.lf0", "flat.cc", "nan.fv"},
       "Error: {2} frame 0 holds nan, which is not a frequency from 0 to 8000 Hz.\n",
       false},
      {{"nan.lf0", "flat.cc"},
       "Error: {0} frame 0 holds nan, which is not log-f0 (ln Hz up to ln 8000, or -1e10 for "
       "unvoiced).\n",
       false},
      {{"voiced.lf0", "nan.cc"},
       "Error: {1} frame 0 holds nan as coefficient 0; cepstra lie within +-100.\n",
       false},
      {{"inf.lf0", "flat.cc"},
       "Error: {0} frame 0 holds inf, which is not log-f0 (ln Hz up to ln 8000, or -1e10 for "
       "unvoiced).\n",
       false},
      {{"voiced.lf0", "inf.cc"},
       "Error: {1} frame 0 holds inf as coefficient 0; cepstra lie within +-100.\n",
       false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    for (const auto& s : c.streams) args.push_back(kBad + s);
    std::string want = c.message;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string key = "{" + std::to_string(i) + "}";
      for (size_t at; (at = want.find(key)) != std::string::npos;)
        want.replace(at, key.size(), args[i]);
    }
    args.push_back(path("o.wav"));
    args.push_back("--wavnorm=1");  // flat.cc is loud enough to clip, with a warning
    args.push_back("--fs=16000");   // hand-made streams: no description states their rate
    std::filesystem::remove(path("o.wav"));
    const auto r = run(kDecoder, args);
    EXPECT_EQ(r.status, c.writes ? 0 : 1) << c.streams[0];
    EXPECT_EQ(r.err, want) << c.streams[0] << " " << c.streams[1];
    EXPECT_EQ(std::filesystem::exists(path("o.wav")), c.writes) << c.streams[0];
    if (c.writes) {
      const auto b = e2e::readbytes(path("o.wav"));
      EXPECT_EQ(b.size(), 44u + 2 * 8081);  // 100 frames: 80 * 101 + 1 samples
    }
  }
}

TEST_F(Malformed, BatchesGoOnAndIndexListsAtTheLimits) {
  std::filesystem::copy_file(kData + "/cards_001.wav", path("u1.wav"));
  std::filesystem::copy_file(kBad + "header_cut_20.wav", path("u2.wav"));
  std::filesystem::copy_file(kData + "/cards_001.wav", path("u3.wav"));
  const std::string failed1 = "Error: 1 of the batch's files failed.\n";
  const auto r = run(kCoder, {path("u0.wav"), path("u0.lf0"), path("u0.cc"), "--indlist=1-3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, path("u1.wav") + "\n" + path("u2.wav") + "\n" + path("u3.wav") + "\n");
  EXPECT_EQ(r.err, "Error: could not open " + path("u2.wav") +
                       ".\nReason: malformed or of an unknown encoding (libsndfile: Error in "
                       "WAV/W64/RF64 file. Malformed 'fmt ' chunk).\n" +
                       failed1);
  EXPECT_FALSE(std::filesystem::exists(path("u2.cc")));
  EXPECT_EQ(e2e::readbytes(path("u1.cc")), e2e::readbytes(path("u3.cc")));
  const auto d = run(
      kDecoder, {path("u0.lf0"), path("u0.cc"), path("s0.wav"), "--indlist=1-3", "--wavnorm=1"});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.out, path("s1.wav") + "\n" + path("s2.wav") + "\n" + path("s3.wav") + "\n");
  EXPECT_EQ(d.err, "Error: could not open " + path("u2.lf0") +
                       ".\nReason: No such file or directory.\n" + failed1);
  // The largest indices a list may hold: too wide for a one-character field, so no file
  // of another index is read or written; each index is reported and the batch ends.
  const auto top = run(
      kCoder, {path("v?.wav"), path("v?.lf0"), path("v?.cc"), "--indlist=2147483646-2147483647"});
  EXPECT_EQ(top.status, 1);
  EXPECT_EQ(top.out, path("v?.wav") + "\n" + path("v?.wav") + "\n");
  EXPECT_EQ(top.err, "Error: index 2147483646 does not fit the numbered field of " +
                         path("v?.wav") +
                         ".\nError: index 2147483647 does not fit the numbered "
                         "field of " +
                         path("v?.wav") + ".\nError: 2 of the batch's files failed.\n");
  for (const char* list :
       {"2147483648", "4294967295", "1-4294967296", "99999999999999999999", "1-2147483648"}) {
    const auto bad = run(
        kCoder, {path("v?.wav"), path("v?.lf0"), path("v?.cc"), std::string("--indlist=") + list});
    EXPECT_EQ(bad.status, 2) << list;
    EXPECT_EQ(bad.err, "Error: bad formatted indlist.\n") << list;
  }
}

}  // namespace
