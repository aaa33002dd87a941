/*
 * Checks the storing of double arrays as raw float32 streams, their reading back whole or in
 * blocks, and the replacing write that keeps an old file until the new one is complete. Fixtures
 * are written and inspected with writebytes and readbytes, so the disk format is judged without
 * help from the functions under test. Those functions return a number of values, with 0 for
 * failure or refusal, whereas writefilereplacing reports an abandoned write as -1.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fdoubleio.h"

using namespace zub;

namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class StreamFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes that run side by side out of each other's
    // files.
    dir_ =
        fs::temp_directory_path() / ("fdoubleio_" + std::to_string(getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an interrupted run under the same process id would falsify entries();
    // remove_all accepts a path that does not exist.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  static void writebytes(const std::string& p, const std::vector<unsigned char>& b) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anything reads the file.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  static std::vector<unsigned char> readbytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Counts whatever lies in the folder, so a forgotten temporary file shows up as one entry too
  // many.
  size_t entries() const {
    return std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  }
  fs::path dir_;
};

TEST_F(StreamFiles, RoundTripKeepsUnvoicedMarkAndRoundsToFloat) {
  const std::vector<double> values{-1e10, 0.1, 4.6051701859880918, -1e10, 0.0, -3.25};
  std::vector<double> copy = values;
  ASSERT_EQ(fdoublewrite(path("a.lf0"), copy.data(), copy.size(), 1), values.size());
  EXPECT_EQ(copy, values);  // keep = 1 leaves the caller's doubles alone
  std::vector<double> back;
  ASSERT_EQ(fdoubleread(path("a.lf0"), back), values.size());
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(back[i], static_cast<double>(static_cast<float>(values[i])));
  // -1e10 is 9765625 times 2^10, and 9765625 fits the 24-bit significand of a float, so the mark
  // survives narrowing exactly and can be compared with ==.
  EXPECT_EQ(back[0], -1e10);
  EXPECT_EQ(back[3], -1e10);
  // 0.1 has no exact binary form, so a difference here proves that the value went through float.
  EXPECT_NE(back[1], 0.1);
  // Little-endian float32 on disk, nothing else: 0.1f is 0x3dcccccd.
  const auto bytes = readbytes(path("a.lf0"));
  // Six values of four bytes each; the second value, 0.1f, fills bytes 4 to 7 with its lowest byte
  // first.
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(bytes[4], 0xcd);
  EXPECT_EQ(bytes[5], 0xcc);
  EXPECT_EQ(bytes[6], 0xcc);
  EXPECT_EQ(bytes[7], 0x3d);
}

// Blocks of any size, the last one short, give the values of the whole read in order,
// and again after a rewind; what the whole read refuses, the block reader refuses.
TEST_F(StreamFiles, BlockReaderGivesTheValuesOfTheWholeRead) {
  std::vector<double> values(1000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = std::sin(0.37 * i) * 100.0;
  ASSERT_EQ(fdoublewrite(path("b.cc"), values.data(), values.size(), 1), values.size());
  std::vector<double> whole;
  ASSERT_EQ(fdoubleread(path("b.cc"), whole), values.size());
  fdoublereader reader;
  ASSERT_EQ(reader.open(path("b.cc")), values.size());
  // 1000 values in blocks of 7 end with a block of 6, in blocks of 333 with a block of 1, and a
  // block of 1000 takes them all at once.
  for (uint32_t blocksize : {7u, 1000u, 333u}) {
    std::vector<double> got, block(blocksize);
    // Only the first n values are taken: after a short read the rest of the block still holds
    // values of the read before.
    for (uint32_t n; (n = reader.read(block.data(), blocksize)) != 0;)
      got.insert(got.end(), block.begin(), block.begin() + n);
    EXPECT_EQ(got, whole) << blocksize;
    ASSERT_TRUE(reader.rewind());
  }
  writebytes(path("short.cc"), {1, 2, 3});
  std::string reason;
  fdoublereader refused;
  EXPECT_EQ(refused.open(path("short.cc"), &reason), 0u);
  EXPECT_EQ(reason, "it holds less than one value");
  double v = 0;
  EXPECT_EQ(refused.read(&v, 1), 0u);
  EXPECT_FALSE(refused.rewind());
}

TEST_F(StreamFiles, InPlaceNarrowingOverwritesCallerArray) {
  std::vector<double> v{1.5, -2.0, 3.25};
  ASSERT_EQ(fdoublewrite(path("b"), v.data(), 3, 0), 3u);
  float f[3];
  // memcpy reads the floats out of the double array without breaking the aliasing rules.
  std::memcpy(f, v.data(), sizeof f);  // the first 12 bytes now hold the floats
  EXPECT_EQ(f[0], 1.5f);
  EXPECT_EQ(f[1], -2.0f);
  EXPECT_EQ(f[2], 3.25f);
  EXPECT_EQ(readbytes(path("b")),
            std::vector<unsigned char>(reinterpret_cast<unsigned char*>(f),
                                       reinterpret_cast<unsigned char*>(f) + 12));
}

TEST_F(StreamFiles, SizesAndFailures) {
  std::vector<double> out{42};
  // The first four bytes are 0x3f800000, which is 1.0f; the other three do not fill a value and
  // are dropped.
  writebytes(path("seven"), {0, 0, 0x80, 0x3f, 1, 2, 3});
  EXPECT_EQ(fdoubleread(path("seven"), out), 1u);
  EXPECT_EQ(out, std::vector<double>{1.0});
  writebytes(path("three"), {1, 2, 3});
  // A failed read must empty the vector, which still holds 1.0 from the read before.
  EXPECT_EQ(fdoubleread(path("three"), out), 0u);
  EXPECT_TRUE(out.empty());
  writebytes(path("empty"), {});
  EXPECT_EQ(fdoubleread(path("empty"), out), 0u);
  EXPECT_EQ(fdoubleread(path("missing"), out), 0u);
  EXPECT_EQ(fdoubleread("", out), 0u);
  EXPECT_EQ(fdoubleread(dir_.string(), out), 0u);  // a folder is not a stream

  // Count 0 or no name: nothing is created or touched.
  writebytes(path("keep"), {9, 9, 9, 9});
  double x = 1;
  // A count of 0 must return before the file is opened for writing, or the four bytes would be
  // lost.
  EXPECT_EQ(fdoublewrite(path("keep"), &x, 0, 0), 0u);
  EXPECT_EQ(readbytes(path("keep")), (std::vector<unsigned char>{9, 9, 9, 9}));
  EXPECT_EQ(fdoublewrite("", &x, 1, 0), 0u);
  EXPECT_EQ(fdoublewrite(path("no/such/folder/x"), &x, 1, 0), 0u);

  std::vector<float> fl;
  EXPECT_EQ(ffloatread(path("seven"), fl), 1u);
  EXPECT_EQ(fl, std::vector<float>{1.0f});
  const float raw[2] = {-0.5f, 2.0f};
  EXPECT_EQ(ffloatwrite(path("raw"), raw, 2), 2u);
  EXPECT_EQ(ffloatread(path("raw"), fl), 2u);
  EXPECT_EQ(fl, (std::vector<float>{-0.5f, 2.0f}));
  EXPECT_EQ(ffloatwrite(path("raw"), raw, 0), 0u);
}

TEST_F(StreamFiles, FailedWritesAreReportedAndLeaveTheOldFile) {
  // A device that is always full: the short write is a failure, not a success.
  if (fs::exists("/dev/full")) {
    std::vector<double> v(4096, 1.0);
    EXPECT_EQ(fdoublewrite("/dev/full", v.data(), v.size(), 1), 0u);
    // One float fits in a stdio buffer, so the error may appear only when the buffer is flushed; a
    // successful fwrite is not enough to report success.
    const float f = 1;
    EXPECT_EQ(ffloatwrite("/dev/full", &f, 1), 0u);
  }
  // Non-regular targets are written straight through.
  double one = 1.0;
  EXPECT_EQ(fdoublewrite("/dev/null", &one, 1, 1), 1u);

  // An abandoned write leaves the previous file and no temporary behind.
  writebytes(path("good"), {1, 2, 3, 4});
  EXPECT_EQ(writefilereplacing(path("good"),
                               [](std::FILE* f) {
                                 std::fputs("partial", f);
                                 return false;
                               }),
            -1);
  EXPECT_EQ(readbytes(path("good")), (std::vector<unsigned char>{1, 2, 3, 4}));
  EXPECT_EQ(entries(), 1u);

  // A successful replacement keeps the file's permissions and a symbolic link.
  chmod(path("good").c_str(), 0640);
  fs::create_symlink(path("good"), path("link"));
  std::vector<double> v{2.0};
  // Renaming a new file onto the link itself would turn the link into a regular file and leave its
  // target unchanged, so the write has to follow the link.
  ASSERT_EQ(fdoublewrite(path("link"), v.data(), 1, 0), 1u);
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(readbytes(path("good")), (std::vector<unsigned char>{0, 0, 0, 0x40}));
  // The mask leaves out the set-id and sticky bits; what remains must be the 0640 set above.
  EXPECT_EQ(fs::status(path("good")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(), 2u);
}

}  // namespace
