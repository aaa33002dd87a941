// The description beside the streams: where it goes, a round trip of every member, and a
// reason for every file that cannot serve as one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "description.h"

using namespace zub;

namespace {

// Creating the folder is harmless when it already exists. Nothing empties it, so files from an
// earlier run may still be there and tests that need a free name must remove it first.
std::string scratch(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / "zub_description_test";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// The temporary stream closes at the end of the statement, so the text is on file before the
// caller reads it back. An existing file is replaced.
void writetext(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

// An extension of the last path component is replaced, whatever it is, and one is added where
// there is none.
TEST(Description, PathFollowsTheCepstralStream) {
  EXPECT_EQ(descriptionpath("out/x.cc"), "out/x.json");
  EXPECT_EQ(descriptionpath("out/x.mcep"), "out/x.json");
  EXPECT_EQ(descriptionpath("out/x"), "out/x.json");
  // Cutting at the last dot of the whole path would give "out.json" here.
  EXPECT_EQ(descriptionpath("out.d/x"), "out.d/x.json");  // a dot in a folder is no extension
  EXPECT_EQ(descriptionpath("utt_???.cc"), "utt_???.json");
}

// Writes a description with every member filled, reads it into a fresh one and compares them
// exactly, the doubles included.
TEST(Description, RoundTripOfEveryMember) {
  analysisdescription d;
  d.program = "zubcoder 0.99";
  d.fs = 44100;
  d.lframe = 221;
  d.ccord = 59;
  d.alpha = 0.57;
  d.htsscale = true;
  d.frames = 287;
  // In numbers, 63207 to 63427.
  d.samples = 63294;  // 286 x 221 + 1 .. 287 x 221
  d.hasfv = true;
  // A two-byte UTF-8 letter and quotation marks, which JSON needs escaped, must come back as the
  // same bytes.
  d.input = "caf\xc3\xa9 \"quoted\".wav";
  d.inputrate = 48000;
  // This is 68881 / 48000, which has no short decimal form; writing it with too few digits would
  // bring back a different double.
  d.duration = 1.4350208333333334;
  // Whole and fractional values are mixed, so both forms must survive.
  d.options = {{"ccmeth", 2}, {"f0min", 62.5}, {"f0max", 400}};
  const std::string path = scratch("round.json");
  ASSERT_TRUE(writedescription(path, d));
  analysisdescription back;
  std::string reason;
  // The reader has three outcomes: 1 for a description read, 0 for no file at all, as at the end
  // of this test, and -1 with a reason for a file it refuses.
  ASSERT_EQ(readdescription(path, back, reason), 1) << reason;
  EXPECT_EQ(back.program, d.program);
  EXPECT_EQ(back.fs, d.fs);
  EXPECT_EQ(back.lframe, d.lframe);
  EXPECT_EQ(back.ccord, d.ccord);
  EXPECT_EQ(back.alpha, d.alpha);
  EXPECT_EQ(back.htsscale, d.htsscale);
  EXPECT_EQ(back.frames, d.frames);
  EXPECT_EQ(back.samples, d.samples);
  EXPECT_EQ(back.hasfv, d.hasfv);
  EXPECT_EQ(back.input, d.input);
  EXPECT_EQ(back.inputrate, d.inputrate);
  EXPECT_EQ(back.duration, d.duration);
  EXPECT_EQ(back.options, d.options);
  EXPECT_EQ(readdescription(scratch("absent.json"), back, reason), 0);
}

TEST(Description, FilesThatCannotServeAreRefusedWithAReason) {
  // The smallest description used here that is accepted. It ends in its closing brace, so dropping
  // the last character lets a case add one more member.
  const std::string good =
      R"({"format": "zub-analysis", "version": 1, "fs": 16000, "lframe": 80, "ccord": 39,
          "alpha": 0.42, "htsscale": 1, "frames": 10})";
  struct Case {
    std::string text, reason;
  };
  // The reasons also fix the order of the checks. Version 2 is reported although most members are
  // missing, so the version is judged before them. The 2 MiB of spaces is reported as too large,
  // not as bad JSON, so size comes before parsing. A member of the wrong type, such as "fs" as a
  // string, counts as missing. Ten frames of 80 need more than 9 x 80 = 720 samples and at most
  // 800, so 720 and 801 lie just outside.
  for (const Case& c : std::vector<Case>{
           {"", "it is not a JSON object"},
           {"[1, 2]", "it is not a JSON object"},
           {"{\"format\": \"zub-analysis\", \"version\": 1", "it is not a JSON object"},
           {R"({"format": "other", "version": 1})", "its format is not \"zub-analysis\""},
           {R"({"format": 2, "version": 1})", "its format is not \"zub-analysis\""},
           {R"({"format": "zub-analysis", "version": 2, "fs": 16000})",
            "it is of version 2, newer than this program reads (1)"},
           {R"({"format": "zub-analysis", "version": 1, "lframe": 80})",
            "its member \"fs\" is missing or out of range"},
           {R"({"format": "zub-analysis", "version": 1, "fs": "16000"})",
            "its member \"fs\" is missing or out of range"},
           {R"({"format": "zub-analysis", "version": 1, "fs": 16000, "lframe": 80.5,
                "ccord": 39, "alpha": 0.42, "htsscale": 1, "frames": 10})",
            "its rate, frame shift, order, frame count or scaling is not a whole number in range"},
           {R"({"format": "zub-analysis", "version": 1, "fs": 16000, "lframe": 80, "ccord": 39,
                "alpha": 1, "htsscale": 1, "frames": 10})",
            "its rate, frame shift, order, frame count or scaling is not a whole number in range"},
           {R"({"format": "zub-analysis", "version": 1, "fs": 16000, "lframe": 0, "ccord": 39,
                "alpha": 0.42, "htsscale": 1, "frames": 10})",
            "its member \"lframe\" is missing or out of range"},
           {R"({"format": "zub-analysis", "version": 1, "fs": 16000.5, "lframe": 80,
                "ccord": 39, "alpha": 0.42, "htsscale": 1, "frames": 10})",
            "its rate, frame shift, order, frame count or scaling is not a whole number in range"},
           {R"({"format": "zub-analysis", "version": 1.5, "fs": 16000})",
            "its member \"version\" is not a whole number"},
           {std::string(2 << 20, ' '), "it is larger than a description can be"},
           // 10 frames of 80 samples come from 721 to 800 samples.
           {good.substr(0, good.size() - 1) + R"(, "samples": 720})",
            "its member \"samples\" is not the length of a signal of 10 frames of 80 samples"},
           {good.substr(0, good.size() - 1) + R"(, "samples": 801})",
            "its member \"samples\" is not the length of a signal of 10 frames of 80 samples"},
           {good.substr(0, good.size() - 1) + R"(, "samples": 760.5})",
            "its member \"samples\" is not the length of a signal of 10 frames of 80 samples"},
       }) {
    // One file serves all cases, since each write replaces the text before.
    const std::string path = scratch("bad.json");
    writetext(path, c.text);
    analysisdescription d;
    std::string reason;
    // The message is cut to 80 characters so that a failure of the largest case does not print
    // megabytes.
    EXPECT_EQ(readdescription(path, d, reason), -1) << c.text.substr(0, 80);
    EXPECT_EQ(reason, c.reason) << c.text.substr(0, 80);
  }
  // Members a reader does not know are left alone.
  const std::string path = scratch("extra.json");
  // The unknown member holds an object with an array in it, so the reader must get past nested
  // values, not only plain ones.
  writetext(path, good.substr(0, good.size() - 1) + R"(, "future": {"a": [1, 2]}})");
  analysisdescription d;
  std::string reason;
  EXPECT_EQ(readdescription(path, d, reason), 1) << reason;
  EXPECT_EQ(d.frames, 10u);
}

// Something that stands where a description belongs but cannot be read is an error with
// its reason, never taken for an absent description (whose streams would then be read at
// the default rate), and a named pipe is refused at once rather than waited on.
TEST(Description, ExistingButUnreadableIsAnErrorNotAbsent) {
  namespace fs = std::filesystem;
  const std::string dangling = scratch("dangling.json"), loop = scratch("loop.json"),
                    pipe = scratch("pipe.json"), folder = scratch("folder.json");
  // Making a link, pipe or folder fails if the name is taken, so leftovers go first. Removing a
  // link removes the link itself and not what it points to.
  for (const auto& p : {dangling, loop, pipe, folder}) fs::remove_all(p);
  fs::create_symlink(scratch("nothing-here"), dangling);
  // The link points to itself, so following it never reaches a file.
  fs::create_symlink(loop, loop);
  // The pipe has no writer, so an ordinary blocking open for reading would hang the test here.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directory(folder);
  struct Case {
    std::string path, reason;
  };
  for (const Case& c : std::vector<Case>{
           {dangling, "it cannot be read: it is a link to nothing"},
           {loop, "it cannot be read: it is a loop of links"},
           {pipe, "it cannot be read: it is a named pipe, not a file"},
           {folder, "it cannot be read: it is a folder, not a file"},
       }) {
    analysisdescription d;
    std::string reason;
    // Each must give -1: a plain existence test that follows links would report the dangling one
    // as absent, which is result 0.
    EXPECT_EQ(readdescription(c.path, d, reason), -1) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
  }
}

// A description can go only beside a stream that is or will be a regular file; devices, standard
// streams and pipes are turned down.
TEST(Description, NoneBesideADeviceOrAStandardStream) {
  EXPECT_FALSE(describable("/dev/null"));
  EXPECT_FALSE(describable("/dev/stdout"));
  EXPECT_FALSE(describable("/dev/fd/1"));
  EXPECT_FALSE(describable("/proc/self/fd/1"));
  const std::string pipe = scratch("stream.fifo");
  // A pipe left by an earlier run would make mkfifo fail.
  std::filesystem::remove(pipe);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(describable(pipe));
  // No test writes this file: a path that does not exist yet counts as describable, as it must for
  // a first output.
  EXPECT_TRUE(describable(scratch("new.cc")));
  writetext(scratch("old.cc"), "1234");
  EXPECT_TRUE(describable(scratch("old.cc")));
}
