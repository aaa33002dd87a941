// Outputs that cannot be written: a full file system (a small tmpfs, where the machine
// lets the test mount one) and a folder without write permission (entered as the user
// nobody when the tests run as root). The message is "Error: could not create ...", an
// earlier file of that name stays intact, no temporary file is left, the batch goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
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
    SKIP_UNLESS_REQUIRED("cannot mount a small tmpfs here (needs root)");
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
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: could not create " + full + "/u1.cc.\n"), std::string::npos)
      << r.err;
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
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.err.find("Error: could not create " + full + "/out.wav.\n"), std::string::npos)
      << d.err;
  EXPECT_EQ(e2e::readbytes(full + "/out.wav"), std::vector<unsigned char>(100, 3));
}

// The programs run as the user nobody when the tests run as root, since root may write
// anywhere; the inputs are readable by everyone.
class Unprivileged : public WriteFaults {
 protected:
  void SetUp() override {
    WriteFaults::SetUp();
    if (geteuid() != 0) return;
    if (!std::filesystem::exists("/usr/bin/setpriv"))
      SKIP_UNLESS_REQUIRED("no setpriv to drop root");
    prefix_ = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  e2e::Result as_user(const std::string& program, std::vector<std::string> args) {
    if (prefix_.empty()) return run(program, args);
    std::vector<std::string> all = prefix_;
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return run("/usr/bin/setpriv", all);
  }
  std::vector<std::string> prefix_;
};

TEST_F(Unprivileged, FolderWithoutWritePermission) {
  const std::string ro = path("readonly");
  std::filesystem::create_directories(ro);
  writebytes(ro + "/a.cc", 64, 9);
  std::filesystem::copy_file(kSpeech, path("a.wav"));
  std::filesystem::permissions(
      ro, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
              std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
              std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  const auto r = as_user(kCoder, {path("a.wav"), ro + "/a.lf0", ro + "/a.cc", ro + "/a.fv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: could not create " + ro + "/a.lf0.\nError: could not create " + ro +
                       "/a.cc.\nError: could not create " + ro + "/a.fv.\n");
  EXPECT_EQ(e2e::readbytes(ro + "/a.cc"), std::vector<unsigned char>(64, 9));
  EXPECT_EQ(entries(ro), 1u);
  ASSERT_EQ(run(kCoder, {kSpeech, path("s.lf0"), path("s.cc")}).status, 0);
  const auto d = as_user(kDecoder, {path("s.lf0"), path("s.cc"), ro + "/out.wav", "--wavnorm=1"});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, "Error: could not create " + ro + "/out.wav.\n");
  EXPECT_EQ(entries(ro), 1u);
  std::filesystem::permissions(ro, std::filesystem::perms::owner_all);
}

// A file its owner made read-only (mode 444) in a folder anyone may write to: the rename
// that replaces files would go through, so the writers check first and refuse it.
TEST_F(Unprivileged, WriteProtectedFileInAWritableFolder) {
  const std::string open = path("open");
  std::filesystem::create_directories(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  std::filesystem::copy_file(kSpeech, path("a.wav"));
  ASSERT_EQ(run(kCoder, {kSpeech, path("s.lf0"), path("s.cc")}).status, 0);
  const auto readonly = std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                        std::filesystem::perms::others_read;
  for (const char* name : {"p.cc", "p.wav"}) {
    writebytes(open + "/" + name, 64, 5);
    std::filesystem::permissions(open + "/" + name, readonly);
  }
  const auto r = as_user(kCoder, {path("a.wav"), open + "/p.lf0", open + "/p.cc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: could not create " + open + "/p.cc.\n");
  // The writable one is not written alone: an input's streams are replaced as a set.
  EXPECT_FALSE(std::filesystem::exists(open + "/p.lf0"));
  const auto d = as_user(kDecoder, {path("s.lf0"), path("s.cc"), open + "/p.wav", "--wavnorm=1"});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, "Error: could not create " + open + "/p.wav.\n");
  for (const char* name : {"p.cc", "p.wav"}) {
    EXPECT_EQ(e2e::readbytes(open + "/" + name), std::vector<unsigned char>(64, 5)) << name;
    EXPECT_EQ(std::filesystem::status(open + "/" + name).permissions(), readonly) << name;
  }
  EXPECT_EQ(entries(open), 2u);  // no temporary file left
}

// A long input (seconds of a buzz with noise, 16-bit at 16 kHz) so that its streams at a
// high order take a while to write.
void writelongwav(const std::string& p, uint32_t seconds) {
  const uint32_t n = 16000 * seconds;
  std::vector<unsigned char> b(44 + 2 * static_cast<size_t>(n));
  auto put = [&b](size_t at, uint32_t v, int width) {
    for (int k = 0; k < width; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
  };
  std::memcpy(b.data(), "RIFF", 4);
  put(4, 36 + 2 * n, 4);
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 1, 2);
  put(24, 16000, 4);
  put(28, 32000, 4);
  put(32, 2, 2);
  put(34, 16, 2);
  std::memcpy(b.data() + 36, "data", 4);
  put(40, 2 * n, 4);
  uint32_t seed = 1;
  for (uint32_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const int noise = static_cast<int>(seed >> 24) - 128;
    const int v = (i % 120 < 4 ? 8000 : 0) + 8 * noise;  // 133 Hz pulses
    put(44 + 2 * static_cast<size_t>(i), static_cast<uint16_t>(static_cast<int16_t>(v)), 2);
  }
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

std::vector<std::string> temporariesin(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().find(".tmp") != std::string::npos)
      found.push_back(entry.path().filename().string());
  return found;
}

// SIGTERM or SIGINT while zubcoder writes an input's streams: no temporary file is left,
// and the streams with their description are all those of the earlier run or all those of
// the new one, never a new .lf0 beside an old .cc. The signal is sent when a temporary of
// the named stream shows in the folder; the program has then written part of the set.
TEST_F(WriteFaults, ASignalDuringTheWritesLeavesNoTemporaryAndAWholeSet) {
  const std::string wav = path("long.wav");
#if defined(__SANITIZE_ADDRESS__)
  writelongwav(wav, 6);  // the sanitizers slow the analysis tenfold, the writes less
#else
  writelongwav(wav, 20);
#endif
  const std::vector<std::string> streams = {".lf0", ".cc", ".fv", ".json"};
  auto outputs = [&](const std::string& dir) {
    std::vector<std::vector<unsigned char>> bytes;
    for (const auto& s : streams) bytes.push_back(e2e::readbytes(dir + "/x" + s));
    return bytes;
  };
  auto analyse = [&](const std::string& dir, bool high) {
    std::vector<std::string> args = {wav, dir + "/x.lf0", dir + "/x.cc", dir + "/x.fv"};
    if (high) {  // every stream of the new set differs from the old one, the track too
      args.push_back("--ccord=100");
      args.push_back("--lframe=40");
    }
    return args;
  };
  // The set a whole new run writes, for comparison.
  std::filesystem::create_directories(path("whole"));
  ASSERT_EQ(run(kCoder, analyse(path("whole"), true)).status, 0);
  const auto fresh = outputs(path("whole"));

  struct Case {
    int sig;
    const char* shown;  // the temporary whose appearance triggers the signal
  };
  for (const Case c : {Case{SIGTERM, ".lf0.tmp"}, Case{SIGTERM, ".cc.tmp"}, Case{SIGINT, ".fv.tmp"},
                       Case{SIGTERM, ".json.tmp"}}) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " on " + c.shown);
    const std::string dir = path(std::string("run") + c.shown);
    std::filesystem::create_directories(dir);
    // The last temporaries stand for a moment only: a busy machine may let the run end
    // before the folder is looked at, and then the case is tried again.
    bool seen = false;
    for (int attempt = 0; attempt < 5 && !seen; ++attempt) {
      ASSERT_EQ(run(kCoder, analyse(dir, false)).status, 0);
      const auto old = outputs(dir);
      ASSERT_NE(old[1].size(), fresh[1].size());

      std::vector<std::string> args = analyse(dir, true);
      std::vector<char*> argv = {const_cast<char*>(kCoder.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(kCoder.c_str(), argv.data());
        _exit(127);
      }
      int status = 0;
      while (!seen && waitpid(pid, &status, WNOHANG) == 0) {
        for (const auto& name : temporariesin(dir))
          if (name.find(c.shown) != std::string::npos) seen = true;
      }
      if (seen) {
        kill(pid, c.sig);
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
      }
      EXPECT_TRUE(temporariesin(dir).empty()) << temporariesin(dir)[0];
      const auto now = outputs(dir);
      EXPECT_TRUE(now == old || now == fresh)
          << "sizes now " << now[0].size() << " " << now[1].size() << " " << now[2].size() << " "
          << now[3].size() << "; old cc " << old[1].size() << ", new cc " << fresh[1].size();
    }
    EXPECT_TRUE(seen) << "the run ended before its temporary showed, five times";
  }
}

}  // namespace
