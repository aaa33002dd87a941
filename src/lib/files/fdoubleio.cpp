#include "fdoubleio.h"

#include <algorithm>

#include <cctype>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace zub {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Size of an open file in bytes, -1 when it cannot be told (a pipe, for instance).
long long filesize(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(f);
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return size;
}

// Opens a stream file and tells how many 4-byte values it holds; 0 for anything unusable,
// with the reason when one is asked for.
uint32_t openstream(const std::string& name, FilePtr& file, std::string* reason) {
  std::string why;
  std::string& out = reason != nullptr ? *reason : why;
  if (name.empty()) {
    out = "no name was given";
    return 0;
  }
  const int fd = openregular(name, out);
  if (fd < 0) return 0;
  file.reset(fdopen(fd, "rb"));
  if (!file) {
    out = std::strerror(errno);
    close(fd);
    return 0;
  }
  const long long size = filesize(file.get());
  if (size < 4) {
    out = size < 0 ? "its size cannot be told" : size == 0 ? "it is empty"
                                                             : "it holds less than one value";
    return 0;
  }
  const long long count = size / 4;
  if (count > std::numeric_limits<uint32_t>::max()) {
    out = "it holds more values than a stream can";
    return 0;
  }
  return static_cast<uint32_t>(count);
}

uint32_t loadle32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void storele32(unsigned char* b, uint32_t v) {
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
  b[2] = static_cast<unsigned char>(v >> 16);
  b[3] = static_cast<unsigned char>(v >> 24);
}

// Writes straight into an existing non-regular file.
int writethrough(const std::string& name, const std::function<bool(std::FILE*)>& body) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return -1;
  bool ok = body(f);
  ok = std::fflush(f) == 0 && ok;
  ok = !std::ferror(f) && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : -1;
}

}  // namespace

int openregular(const std::string& name, std::string& reason) {
  // Without blocking: opening a named pipe would otherwise wait for a writer for ever.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if (error == ENOENT && lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      reason = "it is a link to nothing";
    else if (error == ELOOP)
      reason = "it is a loop of links";
    else
      reason = std::strerror(error);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = S_ISFIFO(st.st_mode)  ? "it is a named pipe, not a file"
             : S_ISDIR(st.st_mode) ? "it is a folder, not a file"
                                   : "it is a device or socket, not a file";
    close(fd);
    return -1;
  }
  // Reads of a regular file do not block; the flag is cleared for the stdio reader all the same.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string temporaryname(const std::string& target, int attempt) {
  return target + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(attempt);
}

bool temporaryof(const std::string& name, std::string& target, long& pid) {
  // ".tmp", digits, "_", digits at the end.
  size_t end = name.size(), i = end;
  while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
  if (i == end || i == 0 || name[i - 1] != '_') return false;
  const size_t underscore = i - 1;
  size_t j = underscore;
  while (j > 0 && std::isdigit(static_cast<unsigned char>(name[j - 1]))) --j;
  if (j == underscore || j < 4 || name.compare(j - 4, 4, ".tmp") != 0 || underscore - j > 18)
    return false;
  target = name.substr(0, j - 4);
  pid = std::stol(name.substr(j, underscore - j));
  return true;
}

std::string replacementset::temporaryname(const std::string& target, int attempt) const {
  std::string name = zub::temporaryname(target, attempt);
  if (observer_) observer_(name);
  return name;
}

int replacementset::commit() {
  int status = 0;
  for (const auto& [temp, target] : staged_) {
    if (status == 0 && std::rename(temp.c_str(), target.c_str()) == 0) continue;
    status = -1;
    unlink(temp.c_str());
  }
  staged_.clear();
  return status;
}

void replacementset::abandon() {
  for (const auto& [temp, target] : staged_) unlink(temp.c_str());
  staged_.clear();
}

int writefilewhilemaking(const std::string& name, const std::function<bool(std::FILE*)>& body,
                         replacementset* set) {
  bool began = false;
  const int status = writefilereplacing(name, [&](std::FILE* f) {
    began = true;
    return body(f);
  }, set);
  if (!began) body(nullptr);
  return status;
}

int writefilereplacing(const std::string& name, const std::function<bool(std::FILE*)>& body,
                       replacementset* set) {
  if (name.empty()) return -1;
  std::string target = name;
  struct stat st {};
  bool exists = lstat(name.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // Replace the file the link points to, keeping the link itself.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(name.c_str(), nullptr), &std::free);
    if (!real || stat(real.get(), &st) != 0) return writethrough(name, body);
    target = real.get();
  }
  if (exists && !S_ISREG(st.st_mode)) return writethrough(target, body);
  // The rename below needs only the folder's permission, so it would replace a file its
  // owner protected (mode 444); such a file is refused as an open for writing would be.
  if (exists && access(target.c_str(), W_OK) != 0) return -1;

  // O_EXCL on a name of our own in the target's folder, so the rename below stays on one
  // file system and is atomic. A new file gets the usual 0666 less the umask; a replaced
  // one keeps its permissions.
  replacementset alone;
  replacementset& held = set != nullptr ? *set : alone;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = held.temporaryname(target, attempt);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  if (exists) fchmod(fd, st.st_mode & 07777);
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    unlink(temp.c_str());
    return -1;
  }
  bool ok = body(f);
  ok = std::fflush(f) == 0 && ok;
  ok = !std::ferror(f) && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    unlink(temp.c_str());
    return -1;
  }
  try {
    held.staged_.emplace_back(temp, target);
  } catch (const std::bad_alloc&) {
    unlink(temp.c_str());
    return -1;
  }
  return set != nullptr ? 0 : alone.commit();
}

uint32_t fdoubleread(const std::string& name, std::vector<double>& values, std::string* reason) {
  values.clear();
  FilePtr file;
  const uint32_t count = openstream(name, file, reason);
  if (count == 0) return 0;
  try {
    values.resize(count);
  } catch (const std::bad_alloc&) {
    if (reason != nullptr) *reason = "there is not enough memory to hold it";
    return 0;
  }
  // The floats are read into the start of the double array and widened from the last
  // one down, so that no float is overwritten before it has been widened.
  auto* bytes = reinterpret_cast<unsigned char*>(values.data());
  const size_t got = std::fread(bytes, 4, count, file.get());
  for (size_t i = got; i-- > 0;) values[i] = std::bit_cast<float>(loadle32(bytes + 4 * i));
  values.resize(got);
  if (got == 0) {
    values.shrink_to_fit();
    if (reason != nullptr) *reason = std::strerror(errno);
  }
  return static_cast<uint32_t>(got);
}

uint32_t fdoublereader::open(const std::string& name, std::string* reason) {
  FilePtr file;
  const uint32_t count = openstream(name, file, reason);
  file_.reset(count != 0 ? file.release() : nullptr);
  return count;
}

uint32_t fdoublereader::read(double* values, uint32_t count) {
  if (!file_) return 0;
  // As fdoubleread: the floats land at the start of the doubles, widened from the last.
  auto* bytes = reinterpret_cast<unsigned char*>(values);
  const size_t got = std::fread(bytes, 4, count, file_.get());
  for (size_t i = got; i-- > 0;) values[i] = std::bit_cast<float>(loadle32(bytes + 4 * i));
  return static_cast<uint32_t>(got);
}

bool fdoublereader::rewind() {
  return file_ && std::fseek(file_.get(), 0, SEEK_SET) == 0;
}

uint32_t fdoublewrite(const std::string& name, double* values, uint32_t count, uint8_t keep,
                      replacementset* set) {
  if (name.empty() || count == 0) return 0;
  std::vector<unsigned char> temporary;
  unsigned char* bytes;
  if (keep == 1) {
    try {
      temporary.resize(4 * static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      return 0;
    }
    bytes = temporary.data();
  } else {
    bytes = reinterpret_cast<unsigned char*>(values);
  }
  // Narrowing upwards: float i occupies bytes 4i..4i+3, inside doubles that are already read.
  for (size_t i = 0; i < count; ++i) {
    const float v = static_cast<float>(values[i]);
    storele32(bytes + 4 * i, std::bit_cast<uint32_t>(v));
  }
  const int status = writefilereplacing(
      name, [&](std::FILE* f) { return std::fwrite(bytes, 4, count, f) == count; }, set);
  return status == 0 ? count : 0;
}

fdoubleframes::fdoubleframes(fdoublereader& reader, uint32_t nframes, uint32_t per,
                             uint32_t block)
    : reader_(reader), left_(nframes), per_(per), block_(std::max<uint32_t>(1, block)) {}

const double* fdoubleframes::next() {
  if (at_ == held_) {
    if (left_ == 0) return nullptr;
    held_ = std::min(left_, block_);
    values_.resize(static_cast<size_t>(held_) * per_);
    if (reader_.read(values_.data(), held_ * per_) != held_ * per_) {
      left_ = held_ = at_ = 0;
      return nullptr;
    }
    left_ -= held_;
    at_ = 0;
  }
  return values_.data() + static_cast<size_t>(at_++) * per_;
}

bool fdoubleappend(std::FILE* f, const double* values, size_t count,
                   std::vector<unsigned char>& scratch) {
  scratch.resize(4 * count);
  for (size_t i = 0; i < count; ++i)
    storele32(scratch.data() + 4 * i, std::bit_cast<uint32_t>(static_cast<float>(values[i])));
  return count == 0 || std::fwrite(scratch.data(), 1, scratch.size(), f) == scratch.size();
}

uint32_t ffloatread(const std::string& name, std::vector<float>& values) {
  values.clear();
  FilePtr file;
  const uint32_t count = openstream(name, file, nullptr);
  if (count == 0) return 0;
  std::vector<unsigned char> bytes;
  try {
    bytes.resize(4 * static_cast<size_t>(count));
    values.resize(count);
  } catch (const std::bad_alloc&) {
    values.clear();
    return 0;
  }
  const size_t got = std::fread(bytes.data(), 4, count, file.get());
  for (size_t i = 0; i < got; ++i) values[i] = std::bit_cast<float>(loadle32(&bytes[4 * i]));
  values.resize(got);
  return static_cast<uint32_t>(got);
}

uint32_t ffloatwrite(const std::string& name, const float* values, uint32_t count,
                     replacementset* set) {
  if (name.empty() || count == 0) return 0;
  std::vector<unsigned char> bytes;
  try {
    bytes.resize(4 * static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (size_t i = 0; i < count; ++i) storele32(&bytes[4 * i], std::bit_cast<uint32_t>(values[i]));
  const int status = writefilereplacing(
      name, [&](std::FILE* f) { return std::fwrite(bytes.data(), 4, count, f) == count; }, set);
  return status == 0 ? count : 0;
}

}  // namespace zub
