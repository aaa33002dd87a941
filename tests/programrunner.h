// Helpers for the end-to-end tests of the two programs: run a built program with a list
// of arguments, capture its standard output, standard error and exit status; a scratch
// folder per test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "required.h"

namespace e2e {

// Runs a program through the shell and hands back its output and exit status as a Result, and
// makes or reads the binary files exchanged with it. run passes each word through quote, so
// arguments arrive unchanged, and readfloats builds on readbytes. Tests deriving from Folder name
// their files with path, which is usable from SetUp until TearDown deletes the folder.
struct Result {
  int status = -1;  // exit status as the shell sees it (0..255)
  std::string out;  // standard output
  std::string err;  // standard error
};

// Single quotes keep every character literal except the quote itself, so each one closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// The status stays -1 when the temporary file or the pipe cannot be made, or when the shell does
// not exit normally.
inline Result run(const std::string& program, const std::vector<std::string>& args) {
  std::string cmd = quote(program);
  for (const auto& a : args) cmd += " " + quote(a);
  Result r;
  // A writable array, because mkstemp replaces the X's in place.
  char errname[] = "/tmp/e2e_stderr_XXXXXX";
  const int errfd = mkstemp(errname);
  if (errfd < 0) return r;
  close(errfd);
  // Standard error goes to a file, so draining standard output alone cannot deadlock on a second
  // full pipe.
  FILE* p = popen((cmd + " 2>" + quote(errname)).c_str(), "r");
  if (p) {
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, got);
    // pclose waits for the command to end, so the error file is complete before it is read.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(errname, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(errname);
  return r;
}

inline std::vector<unsigned char> readbytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<float> readfloats(const std::string& path) {
  const auto b = readbytes(path);
  // Whole values only: 10 bytes give 2 floats.
  std::vector<float> v(b.size() / 4);
  for (size_t i = 0; i < v.size(); ++i) {
    const uint32_t u = b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 |
                       static_cast<uint32_t>(b[4 * i + 3]) << 24;
    std::memcpy(&v[i], &u, 4);
  }
  return v;
}

inline void writefloats(const std::string& path, const std::vector<float>& v) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(v.data()), 4 * v.size());
}

// A canonical mono 16 kHz 16-bit WAV file.
inline void writewav(const std::string& path, const std::vector<int16_t>& s) {
  std::vector<unsigned char> b;
  auto u32 = [&b](uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
  };
  auto u16 = [&b](uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
  };
  auto tag = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF");
  // The size counts what follows these first 8 bytes: 100 samples give 236 in a file of 244 bytes.
  u32(36 + 2 * s.size());
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  tag("data");
  u32(2 * s.size());
  for (int16_t v : s) u16(static_cast<uint16_t>(v));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

class Folder : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("e2e_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

}  // namespace e2e
