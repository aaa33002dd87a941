// Outputs that cannot be written: a full file system (a small tmpfs, where the machine
// lets the test mount one) and a folder without write permission (entered as the user
// nobody when the tests run as root). The message is "Error: could not create ...", an
// earlier file of that name stays intact, no temporary file is left, the batch goes on.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "programrunner.h"

namespace {

using e2e::run;
const std::string kCoder = ZUB_CODER_PATH;
const std::string kDecoder = ZUB_DECODER_PATH;
const std::string kSpeech = std::string(ZUB_TEST_DATA_DIR) + "/cards_001.wav";

class WriteFaults : public e2e::Folder {};

void writebytes(const std::string& p, size_t n, unsigned char v) {
  const std::vector<unsigned char> b(n, v);
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

size_t entries(const std::filesystem::path& d) {
  return std::distance(std::filesystem::directory_iterator(d),
                       std::filesystem::directory_iterator());
}

TEST_F(WriteFaults, FullFileSystem) {
  const std::string full = path("full");
  std::filesystem::create_directories(full);
  if (geteuid() != 0 || mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  struct Unmount {  // also when an assertion ends the test early
    std::string at;
    ~Unmount() { umount(at.c_str()); }
  } unmount{full};
  // 4 KB of an earlier stream; the new one (8.8 KB of cepstra at order 9, with the
  // streams beside it) cannot fit next to it.
  writebytes(full + "/u1.cc", 4096, 7);
  writebytes(full + "/filler", 6144, 1);
  std::filesystem::copy_file(kSpeech, path("u1.wav"));
  std::filesystem::copy_file(kSpeech, path("u2.wav"));
  const auto r = run(
      kCoder, {path("u0.wav"), full + "/u0.lf0", full + "/u0.cc", "--ccord=9", "--indlist=1-2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Error: could not create " + full + "/u1.cc.\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(path("u2.wav") + "\n"), std::string::npos) << r.out;  // the batch went on
  EXPECT_EQ(e2e::readbytes(full + "/u1.cc"), std::vector<unsigned char>(4096, 7));
  for (const auto& entry : std::filesystem::directory_iterator(full))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  // The synthesis into the same full file system.
  ASSERT_EQ(run(kCoder, {kSpeech, path("s.lf0"), path("s.cc"), path("s.fv")}).status, 0);
  for (const auto& entry : std::filesystem::directory_iterator(full))
    std::filesystem::remove(entry.path());
  writebytes(full + "/out.wav", 100, 3);
  writebytes(full + "/filler", 8192, 1);  // leaves room for far less than the 35 KB output
  ASSERT_EQ(e2e::readbytes(full + "/out.wav").size(), 100u);
  const auto d = run(kDecoder, {path("s.lf0"), path("s.cc"), path("s.fv"), full + "/out.wav"});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out, "Error: could not create " + full + "/out.wav.\n");
  EXPECT_EQ(e2e::readbytes(full + "/out.wav"), std::vector<unsigned char>(100, 3));
}

TEST_F(WriteFaults, FolderWithoutWritePermission) {
  const std::string ro = path("readonly");
  std::filesystem::create_directories(ro);
  writebytes(ro + "/a.cc", 64, 9);
  std::filesystem::copy_file(kSpeech, path("a.wav"));
  std::filesystem::permissions(
      ro, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
              std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
              std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  // Root writes anywhere: run as nobody then (the inputs are readable by everyone).
  std::vector<std::string> prefix;
  std::string coder = kCoder, decoder = kDecoder;
  if (geteuid() == 0) {
    if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to drop root";
    coder = "/usr/bin/setpriv";
    decoder = "/usr/bin/setpriv";
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  auto with = [&](const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> all = prefix;
    if (!prefix.empty()) all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return all;
  };
  const auto r =
      run(coder, with(kCoder, {path("a.wav"), ro + "/a.lf0", ro + "/a.cc", ro + "/a.fv"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Error: could not create " + ro + "/a.lf0.\nError: could not create " + ro +
                       "/a.cc.\nError: could not create " + ro + "/a.fv.\n");
  EXPECT_EQ(e2e::readbytes(ro + "/a.cc"), std::vector<unsigned char>(64, 9));
  EXPECT_EQ(entries(ro), 1u);
  ASSERT_EQ(run(kCoder, {kSpeech, path("s.lf0"), path("s.cc")}).status, 0);
  const auto d = run(decoder, with(kDecoder, {path("s.lf0"), path("s.cc"), ro + "/out.wav"}));
  EXPECT_EQ(d.out, "Error: could not create " + ro + "/out.wav.\n");
  EXPECT_EQ(entries(ro), 1u);
  std::filesystem::permissions(ro, std::filesystem::perms::owner_all);
}

}  // namespace
