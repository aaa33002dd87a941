// A new user's everyday mistakes, one row each, run through the built programs: what the
// exit status, standard error and standard output say, and what is (not) written.
// The programs' own test files hold the details of each message family; this table
// holds the user's view across both programs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "programrunner.h"

namespace {

using e2e::run;
// These constants are initialised in order of definition, so kData has to stand before kSpeech,
// which is built from it.
const std::string kCoder = ZUB_CODER_PATH;
const std::string kDecoder = ZUB_DECODER_PATH;
const std::string kData = ZUB_TEST_DATA_DIR;
const std::string kSource = ZUB_SOURCE_DIR;
const std::string kSpeech = kData + "/cards_001.wav";

// Speech analysed once for the suite, for the synthesis rows.
class FirstContact : public e2e::Folder {
 protected:
  // Runs once before the first test of the suite. The tests read these streams and write their own
  // results under path(), so the order in which they run does not matter.
  static void SetUpTestSuite() {
    dir = std::filesystem::temp_directory_path() / ("firstcontact_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_EQ(run(kCoder, {kSpeech, stream("lf0"), stream("cc"), stream("fv")}).status, 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
  static std::string stream(const std::string& ext) { return (dir / ("s." + ext)).string(); }
  static std::filesystem::path dir;
};
std::filesystem::path FirstContact::dir;

// Each row is one run of one program. Status 0 goes with a warning and a finished run, 1 with a
// file that could not be read, created or used, and 2 with arguments that were refused.
TEST_F(FirstContact, MistakesAndWhatTheProgramsSay) {
  const std::string lf0 = stream("lf0"), cc = stream("cc"), fv = stream("fv");
  const std::string o = path("o.wav"), f0 = path("a.lf0"), c = path("a.cc");
  // Only u1.wav exists, so the batch over 1-2 succeeds once and fails once, which gives the count
  // of 1 in the expected message.
  std::filesystem::copy_file(kSpeech, path("u1.wav"));
  // Eight zero bytes are two float32 frames. The length is passed explicitly because the literal
  // starts with a zero byte and would count as empty text.
  std::ofstream(path("tenms.lf0"), std::ios::binary).write("\0\0\0\0\0\0\0\0", 8);
  struct Row {
    std::string what;
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string err;  // regular expression for the whole of standard error
  };
  // These pieces become parts of regular expressions, hence the escaped full stops. An argument
  // error is this line, then the particular complaint, then the help line of the program that was
  // run.
  const std::string argerr = "Error: incorrect input arguments\\.\n";
  const std::string decoderhelp = "Type 'zubdecoder' for help\\.\n";
  const std::string coderhelp = "Type 'zubcoder' for help\\.\n";
  // Rows that synthesise successfully pass --wavnorm=1, which scales the output to fit, so that no
  // clipping warning joins the message under test. The row with the output that cannot be created
  // allows for one warning line ahead of its error instead.
  for (const Row& r : std::vector<Row>{
           {"unreadable input",
            kCoder,
            {path("missing.wav"), f0, c},
            1,
            "Error: could not open .*missing\\.wav\\.\nReason: No such file or directory\\.\n"},
           {"output that cannot be created",
            kDecoder,
            {lf0, cc, fv, path("no/dir/o.wav")},
            1,
            "(Warning: .*\n)?Error: could not create .*no/dir/o\\.wav\\.\n"},
           {"failed file in a batch",
            kCoder,
            {path("u0.wav"), path("u0.lf0"), path("u0.cc"), "--indlist=1-2"},
            1,
            "Error: could not open .*u2\\.wav\\.\nReason: No such file or directory\\.\nError: 1 "
            "of the batch's files failed\\.\n"},
           {"comma as decimal mark",
            kDecoder,
            {lf0, cc, o, "--fpitch=1,5"},
            2,
            argerr +
                "The value '1,5' of --fpitch is not a number \\(the decimal mark is a "
                "point: 1\\.5\\)\\.\n" +
                decoderhelp},
           {"trailing characters",
            kDecoder,
            {lf0, cc, o, "--fpitch=1.5x"},
            2,
            argerr + "The value '1\\.5x' of --fpitch is not a number\\.\n" + decoderhelp},
           {"fraction for an integer",
            kCoder,
            {kSpeech, f0, c, "--ccord=24.9"},
            2,
            argerr + "The value '24\\.9' of --ccord is not a whole number\\.\n" + coderhelp},
           {"misspelt option",
            kCoder,
            {kSpeech, f0, c, "--f0mni=70"},
            2,
            argerr + "Unknown option '--f0mni=70' \\(did you mean --f0min\\?\\)\\.\n" + coderhelp},
           {"blank for the equals sign",
            kCoder,
            {kSpeech, f0, c, "--f0min", "70"},
            2,
            argerr + "Option --f0min needs a value, as in --f0min=VALUE\\.\n" + coderhelp},
           {"option given twice",
            kDecoder,
            {lf0, cc, o, "--fdur=2", "--FDUR=3"},
            2,
            argerr + "Option --fdur is given more than once\\.\n" + decoderhelp},
           {"pitch factor clamped",
            kDecoder,
            {lf0, cc, o, "--fpitch=5", "--wavnorm=1"},
            0,
            "Warning: --fpitch=5 is outside 0\\.25\\.\\.\\.4; 4 is used\\.\n"},
           {"duration factor clamped",
            kDecoder,
            {lf0, cc, o, "--fdur=10", "--wavnorm=1"},
            0,
            "Warning: --fdur=10 is outside 0\\.25\\.\\.\\.4; 4 is used\\.\n"},
           {"vocal tract factor clamped",
            kDecoder,
            {lf0, cc, o, "--fwarp=1.5", "--wavnorm=1"},
            0,
            "Warning: --fwarp=1\\.5 is outside -0\\.99\\.\\.\\.0\\.99; 0\\.99 is used\\.\n"},
           {"duration factor cut to whole samples",
            kDecoder,
            {lf0, cc, o, "--fdur=1.01", "--wavnorm=1"},
            0,
            "Warning: --fdur=1\\.01 gives a frame shift of 80\\.8 samples, cut to 80; the "
            "duration factor applied is 1\\.\n"},
           {"pitch track of another frame count",
            kCoder,
            {kSpeech, path("tenms.lf0"), c, "--f0load=1"},
            1,
            "Error: .*tenms\\.lf0 holds 2 frames but the signal has 220 at a frame shift of 80 "
            "samples\\.\n"},
           {"misspelt pitch track",
            kCoder,
            {kSpeech, path("typo.lf0"), c, "--f0load=1"},
            1,
            "Error: could not read the pitch track .*typo\\.lf0 \\(--f0load=1\\)\\.\nReason: No "
            "such file or directory\\.\n"},
       }) {
    // An output left by an earlier row would defeat the existence checks below; removing a file
    // that is not there is no error.
    std::filesystem::remove(o);
    std::filesystem::remove(c);
    const auto got = run(r.program, r.args);
    EXPECT_EQ(got.status, r.status) << r.what;
    // regex_match has to cover the whole text, so an additional line fails the row. The dot does
    // not match a newline, so each .* stays within its line.
    EXPECT_TRUE(std::regex_match(got.err, std::regex(r.err))) << r.what << ":\n" << got.err;
    EXPECT_EQ(got.out.find("Error"), std::string::npos) << r.what;
    EXPECT_EQ(got.out.find("Warning"), std::string::npos) << r.what;
    // Wrong arguments must be found before an output is opened, so neither program may leave a
    // file behind.
    if (r.status == 2) {
      EXPECT_FALSE(std::filesystem::exists(o)) << r.what;
      EXPECT_FALSE(std::filesystem::exists(c)) << r.what;
    }
  }
}

// The duration factor applied, and the lengths that follow from it.
TEST_F(FirstContact, DurationFactorsGiveWholeSampleShifts) {
  // The pitch stream holds one float per frame, so its length is the frame count.
  const size_t frames = e2e::readfloats(stream("lf0")).size();
  // The shift is 80 samples times the factor, cut to a whole number: 1.01 gives 80.8 and so 80,
  // while 10 is first clamped to 4 and gives 320. 1.15 has no exact binary form, yet the cut must
  // give 92 and not 91.
  for (auto [fdur, shift] : std::vector<std::pair<std::string, size_t>>{
           {"1.01", 80}, {"1.15", 92}, {"1.5", 120}, {"0.3", 24}, {"10", 320}}) {
    ASSERT_EQ(
        run(kDecoder, {stream("lf0"), stream("cc"), path("d.wav"), "--fdur=" + fdur, "--wavnorm=1"})
            .status,
        0);
    // A 44-byte header is followed by two bytes per sample. With 220 frames and a shift of 80 that
    // is 80 * 221 + 1 = 17681 samples, or 35406 bytes.
    EXPECT_EQ(e2e::readbytes(path("d.wav")).size(), 44 + 2 * (shift * (frames + 1) + 1)) << fdur;
  }
}

// A loud recording (peak -0.1 dBFS) clips in resynthesis: counted and reported, with the
// advice that avoids it.
TEST_F(FirstContact, ClippedSamplesAreCounted) {
  const auto bytes = e2e::readbytes(kData + "/librivox_0930.wav");
  std::vector<int16_t> s;
  int peak = 0;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
    // Samples are stored low byte first; the cast restores the sign, so ff ff becomes 65535 and
    // then -1.
    s.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
    // The sample is widened to int before its magnitude is taken, since 32768, the magnitude of
    // -32768, does not fit in 16 bits.
    peak = std::max(peak, std::abs(static_cast<int>(s.back())));
  }
  // Brings the largest magnitude to about 32393, just under full scale, so the rounded products
  // still fit in int16_t and the input itself is not clipped.
  const double gain = 32768 * std::pow(10.0, -0.1 / 20) / peak;
  for (auto& v : s) v = static_cast<int16_t>(std::lround(v * gain));
  e2e::writewav(path("loud.wav"), s);
  ASSERT_EQ(run(kCoder, {path("loud.wav"), path("l.lf0"), path("l.cc"), path("l.fv")}).status, 0);
  const auto r = run(kDecoder, {path("l.lf0"), path("l.cc"), path("l.fv"), path("l.wav")});
  EXPECT_EQ(r.status, 0);
  std::smatch m;
  // The two groups capture the clipped count and the total, which are checked against the written
  // file below.
  ASSERT_TRUE(std::regex_match(r.err, m,
                               std::regex("Warning: (\\d+) of the (\\d+) samples of .*l\\.wav were "
                                          "clipped to full scale; --wavnorm=1 scales the output "
                                          "to fit\\.\n")))
      << r.err;
  // Every clipped sample sits on a rail of the file; few others do.
  const auto out = e2e::readbytes(path("l.wav"));
  size_t rails = 0;
  for (size_t i = 44; i + 1 < out.size(); i += 2) {
    const int16_t v = static_cast<int16_t>(out[i] | out[i + 1] << 8);
    rails += v == 32767 || v == -32768;
  }
  const size_t clipped = std::stoul(m[1]);
  EXPECT_GT(clipped, 10u);
  EXPECT_GE(rails, clipped);
  // Samples that reach a rail without being clipped may add a few: with 50 clipped, 50 to 57
  // samples on the rails are accepted.
  EXPECT_LE(rails, clipped + clipped / 10 + 2);
  // The total in the warning must be the number of 16-bit samples after the header.
  EXPECT_EQ(std::stoul(m[2]), (out.size() - 44) / 2);
  const auto n =
      run(kDecoder, {path("l.lf0"), path("l.cc"), path("l.fv"), path("n.wav"), "--wavnorm=1"});
  EXPECT_EQ(n.status, 0);
  // The same streams scaled to fit must give no warning at all.
  EXPECT_EQ(n.err, "");
}

// A run of '?' is the index field even where the folder and name hold digits.
TEST_F(FirstContact, IndexListsUseTheQuestionMarks) {
  std::filesystem::create_directories(path("p225"));
  for (const char* n : {"p225_001.wav", "p225_002.wav"})
    std::filesystem::copy_file(kSpeech, path("p225/") + n);
  // The 225 in the folder and file names must stay as it is; the three question marks take the
  // index padded with zeros, so 1 becomes 001.
  const std::string t = path("p225/p225_???");
  const auto r = run(kCoder, {t + ".wav", t + ".lf0", t + ".cc", "--indlist=1-2"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A batch prints the wav name of each file in index order: the input for the coder, the output
  // for the decoder.
  EXPECT_EQ(r.out, path("p225/p225_001.wav") + "\n" + path("p225/p225_002.wav") + "\n");
  EXPECT_TRUE(std::filesystem::exists(path("p225/p225_002.cc")));
  // Each pattern is filled to its own width, so index 1 reads p225_001.lf0 and writes out_01.wav.
  const auto d = run(
      kDecoder, {t + ".lf0", t + ".cc", path("p225/out_??.wav"), "--indlist=1-2", "--wavnorm=1"});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, path("p225/out_01.wav") + "\n" + path("p225/out_02.wav") + "\n");
}

// The help lists every option the manual page describes, and no other.
TEST_F(FirstContact, HelpAndManualPageListTheSameOptions) {
  for (const std::string program : {"zubcoder", "zubdecoder"}) {
    const auto help = run(program == "zubcoder" ? kCoder : kDecoder, {"--help"});
    ASSERT_EQ(help.status, 0);
    std::set<std::string> inhelp, inman;
    // The anchor, the three blanks and the equals sign pick out the lines that introduce an option
    // with a value; options mentioned within explanations are passed over.
    const std::regex helpoption("^   --([a-z0-9]+)=");
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, helpoption)) inhelp.insert(m[1]);
    }
    std::ifstream man(kSource + "/man/" + program + ".1");
    // The page source writes a hyphen as a backslash and a hyphen. Each backslash is doubled once
    // for the regular expression and once more for the C++ literal.
    const std::regex manoption("\\\\-\\\\-([a-z0-9]+)=");
    for (std::string line; std::getline(man, line);) {
      // Only .BI lines introduce options, so mentions in running text are left out. One such line
      // can name several options, hence the iterator.
      if (line.rfind(".BI ", 0) != 0) continue;
      for (std::sregex_iterator it(line.begin(), line.end(), manoption), end; it != end; ++it)
        inman.insert((*it)[1]);
    }
    // Two empty sets would compare equal, so this catches a change of layout that makes the
    // patterns match nothing.
    EXPECT_GT(inhelp.size(), 10u) << program;
    EXPECT_EQ(inhelp, inman) << program;
  }
}

// The manual pages carry the version the programs print (written once, in the library).
TEST_F(FirstContact, ManualPagesCarryTheProgramsVersion) {
  for (const std::string program : {"zubcoder", "zubdecoder"}) {
    const auto version = run(program == "zubcoder" ? kCoder : kDecoder, {"--version"});
    ASSERT_EQ(version.status, 0);
    // rfind with position 0 tests for a prefix: the output must start with the program's name and
    // a blank, which the cut below relies on.
    ASSERT_EQ(version.out.rfind(program + " ", 0), 0u) << version.out;
    // Takes the text between that blank and the first newline. For zubcoder the number starts at
    // 9, and its length is the newline's position less 8 for the name and 1 for the blank.
    const std::string number = version.out.substr(program.size() + 1, version.out.find('\n') -
                                                                          program.size() - 1);
    // Each program's number is checked against all three pages, so the two programs must also
    // agree with each other.
    for (const std::string page : {"zubcoder", "zubdecoder", "zubvoice"}) {
      std::ifstream man(kSource + "/man/" + page + ".1");
      std::string line;
      // The empty loop stops with the title line in line. If the page cannot be opened, line stays
      // empty and the expectation below fails.
      while (std::getline(man, line) && line.rfind(".TH ", 0) != 0) {
      }
      EXPECT_NE(line.find("\"zub vocoder " + number + "\""), std::string::npos) << page << ": " << line;
    }
  }
}

}  // namespace
