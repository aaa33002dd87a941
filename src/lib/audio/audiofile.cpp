#include "audiofile.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "fdoubleio.h"
#include "wavm1616io.h"

namespace zub {

namespace {

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

// Values read per call: a bounded buffer (512 KiB) whatever the channel count.
constexpr sf_count_t kChunkValues = 65536;
// A named pipe opens only when a writer has: its first bytes are waited for this long (ms),
// never for ever.
constexpr int kPipeWaitMs = 10000;
// No channel count of a real file comes near this; libsndfile itself allows 1024.
constexpr int kMaxChannels = 1024;

// Why libsndfile refused bytes it could read (under sndfileopening's lock).
std::string sndfilefailure() {
  const int code = sf_error(nullptr);
  if (code == SF_ERR_UNRECOGNISED_FORMAT) return "not an audio file of a known format";
  std::string text = sf_error_number(code);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return "malformed or of an unknown encoding (libsndfile: " + text + ")";
}

std::string openfailure(const std::string& name) {
  // libsndfile reports a system failure for a path fopen cannot open; tell which.
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "a folder, not a file";
  std::FILE* probe = std::fopen(name.c_str(), "rb");
  if (!probe) return std::strerror(errno);
  std::fclose(probe);
  if (S_ISREG(st.st_mode) && st.st_size == 0) return "an empty file";
  return sndfilefailure();
}

std::string formatname(int format) {
  SF_FORMAT_INFO major{}, minor{};
  major.format = format & SF_FORMAT_TYPEMASK;
  minor.format = format & SF_FORMAT_SUBMASK;
  std::string out =
      sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof(major)) == 0 && major.name
          ? major.name
          : "unknown container";
  out += ", ";
  out += sf_command(nullptr, SFC_GET_FORMAT_INFO, &minor, sizeof(minor)) == 0 && minor.name
             ? minor.name
             : "unknown encoding";
  return out;
}

// Bytes per sample of an uncompressed WAV encoding; 0 for the others.
uint32_t wavsamplebytes(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 1;
    case SF_FORMAT_PCM_16:
      return 2;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    case SF_FORMAT_DOUBLE:
      return 8;
  }
  return 0;
}

// libsndfile keeps the error of a failed open in one variable of its own for the whole
// process: every open and the reading back of its error hold this lock.
std::mutex& sndfileopening() {
  static std::mutex opening;
  return opening;
}

// Bytes of an input at an offset: from a file or from memory.
struct bytesource {
  std::function<size_t(uint64_t at, unsigned char* to, size_t n)> read;
  uint64_t size = 0;
};

// The frames a WAV file's data chunk declares, from its own size field, when they exceed
// what follows it in the file (a file cut short, or still being written); 0 otherwise.
// libsndfile reads what is there and counts only that, so the loss would pass unsaid.
uint64_t wavdeclaredbeyond(const bytesource& in, int format, int channels) {
  const int major = format & SF_FORMAT_TYPEMASK;
  const uint32_t width = wavsamplebytes(format);
  if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) || width == 0 || channels < 1)
    return 0;
  auto le32 = [](const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  };
  unsigned char head[12];
  if (in.read(0, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0) return 0;
  uint64_t at = 12;
  // A bounded walk over the chunks before the data chunk.
  for (int chunks = 0; chunks < 1000; ++chunks) {
    unsigned char chunk[8];
    if (in.read(at, chunk, 8) != 8) return 0;
    const uint64_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      const uint64_t present = in.size > at + 8 ? in.size - (at + 8) : 0;
      if (size <= present) return 0;
      return size / (static_cast<uint64_t>(width) * static_cast<uint64_t>(channels));
    }
    at += 8 + size + (size & 1);
  }
  return 0;
}

// The bytes of a file read on demand; f is owned by the caller and outlives the source.
bytesource filesource(std::FILE* f) {
  bytesource in;
  if (std::fseek(f, 0, SEEK_END) != 0) return in;
  const long end = std::ftell(f);
  if (end < 0) return in;
  in.size = static_cast<uint64_t>(end);
  in.read = [f](uint64_t at, unsigned char* to, size_t n) -> size_t {
    if (at > static_cast<uint64_t>(std::numeric_limits<long>::max()) ||
        std::fseek(f, static_cast<long>(at), SEEK_SET) != 0)
      return 0;
    return std::fread(to, 1, n, f);
  };
  return in;
}

uint64_t wavdeclaredbeyondfile(const std::string& name, int format, int channels) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(name.c_str(), "rb"), std::fclose);
  if (!f) return 0;
  const bytesource in = filesource(f.get());
  return in.read ? wavdeclaredbeyond(in, format, channels) : 0;
}

// libsndfile (1.2) reads the sub-chunks of a WAV LIST chunk in a loop that takes a
// sub-chunk size of 2 GiB or more as a jump backwards: a header of a hundred bytes then
// holds the open for many minutes (found by fuzzing). No real file has such a size inside
// a LIST chunk, so the chunks before the audio are walked first, as that loop walks them,
// and such a file refused with a reason; empty when the bytes are not a RIFF WAV file or
// nothing is wrong.
std::string riffheaderfault(const bytesource& in) {
  unsigned char head[12];
  if (in.read(0, head, 12) != 12 || std::memcmp(head + 8, "WAVE", 4) != 0) return {};
  bool big = std::memcmp(head, "RIFX", 4) == 0;
  if (!big && std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) return {};
  auto word = [big](const unsigned char* b) {
    return big ? static_cast<uint32_t>(b[3]) | static_cast<uint32_t>(b[2]) << 8 |
                     static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[0]) << 24
               : static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                     static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  };
  uint64_t at = 12;
  for (int chunks = 0; chunks < 1000 && at < in.size; ++chunks) {
    unsigned char chunk[8];
    if (in.read(at, chunk, 8) != 8 || std::memcmp(chunk, "data", 4) == 0) return {};
    const uint64_t size = word(chunk + 4);
    if (std::memcmp(chunk, "LIST", 4) == 0 || std::memcmp(chunk, "list", 4) == 0) {
      const uint64_t end = std::min(at + 8 + size, in.size);
      uint64_t p = at + 8;
      for (int parts = 0; parts < 100000 && p + 8 <= end; ++parts) {
        unsigned char part[8];
        if (in.read(p, part, 8) != 8) break;
        // The list's type (INFO, adtl) is a marker without a size.
        if (std::memcmp(part, "INFO", 4) == 0 || std::memcmp(part, "adtl", 4) == 0) {
          p += 4;
          continue;
        }
        if (std::memcmp(part, "data", 4) == 0 || word(part) == 0) break;
        const uint64_t partsize = word(part + 4);
        if (partsize >= 0x7fffffffu)
          return "its WAV header is corrupt (a LIST chunk holds a part of " +
                 std::to_string(partsize) + " bytes)";
        p += 8 + partsize + (partsize & 1);
      }
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// libsndfile's virtual I/O over bytes in memory, with a file's semantics: a seek may go
// past the end (reads there give nothing), only before the start fails. A parser that
// jumps over a chunk whose size runs past the end must find itself at the end, as with a
// file; were the jump refused, it would read on from where it stood.
struct memoryfile {
  const unsigned char* data;
  sf_count_t size;
  sf_count_t pos;
};

sf_count_t memlength(void* user) { return static_cast<memoryfile*>(user)->size; }

sf_count_t memseek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<memoryfile*>(user);
  const sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  if (offset < -base || offset > std::numeric_limits<sf_count_t>::max() - base) return -1;
  m->pos = base + offset;
  return m->pos;
}

sf_count_t memread(void* to, sf_count_t count, void* user) {
  auto* m = static_cast<memoryfile*>(user);
  if (count <= 0 || m->pos >= m->size) return 0;
  const sf_count_t n = std::min(count, m->size - m->pos);
  std::memcpy(to, m->data + m->pos, static_cast<size_t>(n));
  m->pos += n;
  return n;
}

sf_count_t memwrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t memtell(void* user) { return static_cast<memoryfile*>(user)->pos; }

}  // namespace

namespace {

// The samples of an opened file, as audioread describes; beyond: the frames a WAV header
// declares beyond its bytes (wavdeclaredbeyond).
uint32_t readopened(SNDFILE* file, const SF_INFO& sfinfo, uint64_t beyond, uint32_t channel,
                    std::vector<double>& samples, audioinfo& info, std::string& reason,
                    double maxseconds);
uint32_t readframes(SNDFILE* file, const SF_INFO& sfinfo, uint64_t beyond, uint32_t channel,
                    audioinfo& info, std::string& reason, double maxseconds,
                    const audioblocks& visit);

}  // namespace

namespace {

// Opens name as the readers take it (a named pipe waited on for a bounded time, a regular
// WAV file's chunks screened first): the file, or null with the reason; beyond: the
// samples a WAV header declares past the file's end.
std::unique_ptr<SNDFILE, SndfileCloser> openaudio(const std::string& name, SF_INFO& sfinfo,
                                                  uint64_t& beyond, std::string& reason) {
  std::unique_ptr<SNDFILE, SndfileCloser> file;
  // A named pipe is read when named on purpose, but opened without blocking and waited on
  // for a bounded time: one without a writer would otherwise hold the call for ever.
  int pipefd = -1;
  struct stat st {};
  const bool regular = stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!regular && S_ISFIFO(st.st_mode)) {
    pipefd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (pipefd < 0) {
      reason = std::strerror(errno);
      return file;
    }
    pollfd ready{pipefd, POLLIN, 0};
    if (poll(&ready, 1, kPipeWaitMs) <= 0 || !(ready.revents & POLLIN)) {
      close(pipefd);
      reason = "it is a named pipe that nothing was written to within " +
               std::to_string(kPipeWaitMs / 1000) + " s";
      return file;
    }
    fcntl(pipefd, F_SETFL, fcntl(pipefd, F_GETFL) & ~O_NONBLOCK);
  }
  if (regular) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(name.c_str(), "rb"),
                                                      std::fclose);
    const bytesource in = f ? filesource(f.get()) : bytesource{};
    if (std::string fault = in.read ? riffheaderfault(in) : std::string(); !fault.empty()) {
      reason = std::move(fault);
      return file;
    }
  }
  {
    // libsndfile keeps the error of a failed open in one variable of its own for the whole
    // process: opening and reading that error back happen under one lock, so that calls
    // on several threads each get the reason of their own file.
    const std::lock_guard<std::mutex> hold(sndfileopening());
    // sf_open_fd closes the pipe with the file, or on a failed open.
    file.reset(pipefd >= 0 ? sf_open_fd(pipefd, SFM_READ, &sfinfo, SF_TRUE)
                           : sf_open(name.c_str(), SFM_READ, &sfinfo));
    if (!file) {
      reason = openfailure(name);
      return file;
    }
  }
  // Not for a pipe or device, whose bytes are read once, by libsndfile.
  beyond = regular ? wavdeclaredbeyondfile(name, sfinfo.format, sfinfo.channels) : 0;
  return file;
}

}  // namespace

uint32_t audioread(const std::string& name, uint32_t channel, std::vector<double>& samples,
                   audioinfo& info, std::string& reason, double maxseconds) {
  samples.clear();
  info = audioinfo{};
  SF_INFO sfinfo{};
  uint64_t beyond = 0;
  const auto file = openaudio(name, sfinfo, beyond, reason);
  if (!file) return 0;
  return readopened(file.get(), sfinfo, beyond, channel, samples, info, reason, maxseconds);
}

uint32_t audioreadblocks(const std::string& name, uint32_t channel, audioinfo& info,
                         std::string& reason, double maxseconds, const audioblocks& visit) {
  info = audioinfo{};
  SF_INFO sfinfo{};
  uint64_t beyond = 0;
  const auto file = openaudio(name, sfinfo, beyond, reason);
  if (!file) return 0;
  return readframes(file.get(), sfinfo, beyond, channel, info, reason, maxseconds, visit);
}

uint32_t audioreadmemory(const unsigned char* bytes, size_t size, uint32_t channel,
                         std::vector<double>& samples, audioinfo& info, std::string& reason,
                         double maxseconds) {
  samples.clear();
  info = audioinfo{};
  if (size > static_cast<size_t>(std::numeric_limits<sf_count_t>::max())) {
    reason = "too large";
    return 0;
  }
  bytesource in;
  in.size = size;
  in.read = [bytes, size](uint64_t at, unsigned char* to, size_t n) -> size_t {
    if (at >= size) return 0;
    const size_t got = std::min<uint64_t>(n, size - at);
    std::memcpy(to, bytes + at, got);
    return got;
  };
  if (std::string fault = riffheaderfault(in); !fault.empty()) {
    reason = std::move(fault);
    return 0;
  }
  memoryfile m{bytes, static_cast<sf_count_t>(size), 0};
  SF_VIRTUAL_IO io{memlength, memseek, memread, memwrite, memtell};
  SF_INFO sfinfo{};
  std::unique_ptr<SNDFILE, SndfileCloser> file;
  {
    const std::lock_guard<std::mutex> hold(sndfileopening());
    file.reset(sf_open_virtual(&io, SFM_READ, &sfinfo, &m));
    if (!file) {
      reason = size == 0 ? "an empty file" : sndfilefailure();
      return 0;
    }
  }
  const uint64_t beyond = wavdeclaredbeyond(in, sfinfo.format, sfinfo.channels);
  return readopened(file.get(), sfinfo, beyond, channel, samples, info, reason, maxseconds);
}

namespace {

uint32_t readopened(SNDFILE* file, const SF_INFO& sfinfo, uint64_t beyond, uint32_t channel,
                    std::vector<double>& samples, audioinfo& info, std::string& reason,
                    double maxseconds) {
  try {
    // Never trust the header's frame count for the allocation: grow with what is read.
    // The header's count sizes the first allocation only up to a few seconds' worth: a
    // hostile header may claim any count at all.
    constexpr sf_count_t kTrustedFrames = 1 << 20;
    if (sfinfo.frames > 0)
      samples.reserve(static_cast<size_t>(std::min(sfinfo.frames, kTrustedFrames)));
  } catch (const std::bad_alloc&) {
    reason = "not enough memory for its samples";
    return 0;
  }
  const uint32_t n = readframes(file, sfinfo, beyond, channel, info, reason, maxseconds,
                                [&samples](const double* v, size_t count) {
                                  samples.insert(samples.end(), v, v + count);
                                  return true;
                                });
  if (n == 0) {
    samples.clear();
    samples.shrink_to_fit();
  }
  return n;
}

uint32_t readframes(SNDFILE* file, const SF_INFO& sfinfo, uint64_t beyond, uint32_t channel,
                    audioinfo& info, std::string& reason, double maxseconds,
                    const audioblocks& visit) {
  info.fs = sfinfo.samplerate;
  info.channels = sfinfo.channels > 0 ? static_cast<uint32_t>(sfinfo.channels) : 0;
  info.format = formatname(sfinfo.format);
  if (sfinfo.frames > 0 && sfinfo.frames < SF_COUNT_MAX)
    info.announced = static_cast<uint64_t>(sfinfo.frames);
  info.announced = std::max(info.announced, beyond);
  if (sfinfo.channels < 1 || sfinfo.channels > kMaxChannels) {
    reason = "a channel count of " + std::to_string(sfinfo.channels);
    return 0;
  }
  if (sfinfo.samplerate < 1) {
    reason = "a sampling rate of " + std::to_string(sfinfo.samplerate) + " Hz";
    return 0;
  }
  if (channel > info.channels) {
    reason = "it has " + std::to_string(info.channels) + " channel" +
             (info.channels == 1 ? "" : "s") + ", so channel " + std::to_string(channel) +
             " does not exist";
    return 0;
  }
  const auto width = static_cast<size_t>(sfinfo.channels);
  const sf_count_t chunkframes = kChunkValues / sfinfo.channels;
  std::vector<double> chunk, block;
  uint64_t total = 0;  // samples read so far
  try {
    chunk.resize(static_cast<size_t>(chunkframes) * width);
    block.reserve(static_cast<size_t>(chunkframes));
    for (;;) {
      const sf_count_t got = sf_readf_double(file, chunk.data(), chunkframes);
      if (got <= 0) break;
      if (total + static_cast<uint64_t>(got) > 0xffffffffu) {
        reason = "more than 2^32 - 1 samples";
        return 0;
      }
      if (maxseconds > 0 &&
          static_cast<double>(total + static_cast<uint64_t>(got)) > maxseconds * sfinfo.samplerate) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "it lasts more than %g s at its rate of %d Hz, the longest input taken",
                      maxseconds, sfinfo.samplerate);
        reason = text;
        return 0;
      }
      block.clear();
      for (sf_count_t i = 0; i < got; ++i) {
        const double* frame = chunk.data() + static_cast<size_t>(i) * width;
        double v;
        if (channel != 0) {
          v = frame[channel - 1];
        } else if (width == 1) {
          v = frame[0];
        } else {
          double sum = 0.0;
          for (size_t c = 0; c < width; ++c) sum += frame[c];
          v = sum / static_cast<double>(width);
        }
        if (!std::isfinite(v)) {
          reason = "sample " + std::to_string(total + block.size()) + " is not a finite number";
          return 0;
        }
        if (!(std::fabs(v) <= AUDIO_MAX_LEVEL)) {
          char text[120];
          std::snprintf(text, sizeof text, "sample %llu is %g, beyond any audio level (+-%g)",
                        static_cast<unsigned long long>(total + block.size()), v,
                        AUDIO_MAX_LEVEL);
          reason = text;
          return 0;
        }
        block.push_back(v);
      }
      if (!visit(block.data(), block.size())) {
        if (reason.empty()) reason = "its reading was stopped";
        return 0;
      }
      total += block.size();
    }
  } catch (const std::bad_alloc&) {
    reason = "not enough memory for its samples";
    return 0;
  }
  if (total == 0) {
    reason = sfinfo.frames > 0 && sfinfo.frames < SF_COUNT_MAX
                 ? "truncated: none of the " + std::to_string(sfinfo.frames) +
                       " samples its header announces can be read"
                 : "no samples";
    return 0;
  }
  return static_cast<uint32_t>(total);
}

}  // namespace

int audioresample(const double* x, uint32_t n, double fsin, double fsout,
                  std::vector<double>& out) {
  out.clear();
  if (!(fsin > 0.0 && fsout > 0.0 && std::isfinite(fsin) && std::isfinite(fsout))) return -1;
  const double length = resampledlength(n, fsin, fsout);
  if (!(length <= 0xffffffffu)) return -1;
  try {
    if (fsin == fsout) {
      out.assign(x, x + n);
      return 0;
    }
    out.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (out.empty()) return 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  size_t done = 0;
  // One call with the whole input: soxr_oneshot also flushes the filter's tail, so the
  // output is complete and starts at the input's first sample.
  const soxr_error_t error = soxr_oneshot(fsin, fsout, 1, x, n, nullptr, out.data(), out.size(),
                                          &done, &io, &quality, nullptr);
  if (error) {
    out.clear();
    return -1;
  }
  // The resampler may stop a sample short of the rounded length; the rest is silence.
  for (size_t i = done; i < out.size(); ++i) out[i] = 0.0;
  return 0;
}

struct resamplestream::state {
  soxr_t soxr = nullptr;
  bool copy = false;
  uint64_t length = 0, given = 0;  // samples of the whole output, and given so far
  std::vector<double> buffer;
  ~state() {
    if (soxr) soxr_delete(soxr);
  }
  // Appends what the resampler gives for in [count] (null: the end of the input), up to
  // the length.
  bool take(const double* in, size_t count, std::vector<double>& out) {
    size_t used = 0;
    do {
      size_t idone = 0, odone = 0;
      const soxr_error_t error = soxr_process(soxr, in ? in + used : nullptr, count - used,
                                              &idone, buffer.data(), buffer.size(), &odone);
      if (error) return false;
      used += idone;
      const size_t keep = static_cast<size_t>(std::min<uint64_t>(odone, length - given));
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(keep));
      given += keep;
      if (!in && odone == 0) return true;  // flushed
      if (in && used == count && odone < buffer.size()) return true;
    } while (true);
  }
};

resamplestream::resamplestream() = default;
resamplestream::~resamplestream() = default;

bool resamplestream::open(double fsin, double fsout, uint32_t n) {
  s_.reset();
  if (!(fsin > 0.0 && fsout > 0.0 && std::isfinite(fsin) && std::isfinite(fsout))) return false;
  const double length = resampledlength(n, fsin, fsout);
  if (!(length <= 0xffffffffu)) return false;
  try {
    auto s = std::make_unique<state>();
    s->length = static_cast<uint64_t>(length);
    s->copy = fsin == fsout;
    if (!s->copy) {
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
      const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      soxr_error_t error = nullptr;
      s->soxr = soxr_create(fsin, fsout, 1, &error, &io, &quality, nullptr);
      if (error || !s->soxr) return false;
      s->buffer.resize(8192);
    }
    s_ = std::move(s);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool resamplestream::push(const double* x, size_t count, std::vector<double>& out) {
  if (!s_) return false;
  try {
    if (s_->copy) {
      const size_t keep = static_cast<size_t>(std::min<uint64_t>(count, s_->length - s_->given));
      out.insert(out.end(), x, x + keep);
      s_->given += keep;
      return true;
    }
    return count == 0 || s_->take(x, count, out);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool resamplestream::finish(std::vector<double>& out) {
  if (!s_) return false;
  try {
    if (!s_->copy && !s_->take(nullptr, 0, out)) return false;
    // The resampler may stop a sample short of the rounded length; the rest is silence.
    out.insert(out.end(), static_cast<size_t>(s_->length - s_->given), 0.0);
    s_->given = s_->length;
  } catch (const std::bad_alloc&) {
    return false;
  }
  s_.reset();
  return true;
}

uint32_t audioreadblocksat(const std::string& name, uint32_t channel, double fsout,
                           audioinfo& info, std::string& reason, const audioblocks& visit) {
  if (fsout == 0) return audioreadblocks(name, channel, info, reason, 0, visit);
  resamplestream resampler;
  bool opened = false, failed = false;
  std::vector<double> block;
  const auto at = [&](const double* x, size_t count) {
    if (!opened) {
      opened = true;
      failed = info.announced > std::numeric_limits<uint32_t>::max() ||
               !resampler.open(info.fs, fsout, static_cast<uint32_t>(info.announced));
    }
    block.clear();
    failed = failed || !resampler.push(x, count, block);
    return !failed && visit(block.data(), block.size());
  };
  const uint32_t n = audioreadblocks(name, channel, info, reason, 0, at);
  if (n == 0 && !failed) return 0;
  block.clear();
  if (failed || n != info.announced || !resampler.finish(block)) {
    reason = n != 0 && n != info.announced
                 ? "it holds other than the samples its header announces"
                 : "it could not be resampled";
    return 0;
  }
  if (!visit(block.data(), block.size())) {
    reason = "its reading was stopped";
    return 0;
  }
  return n;
}

namespace {

// The float file: RIFF, a format chunk of 18 bytes (tag 3 with an empty extension), the
// fact chunk that non-PCM formats carry, then the data; 58 bytes of header in all.
constexpr uint32_t kFloatHeader = 58;
constexpr uint32_t kMaxFloatSamples = (0xffffffffu - (kFloatHeader - 8)) / 4;

void putle(unsigned char* at, uint32_t v, int width) {
  for (int k = 0; k < width; ++k) at[k] = static_cast<unsigned char>(v >> (8 * k));
}

void float32header(unsigned char* b, uint32_t count, uint32_t rate) {
  std::memcpy(b, "RIFF", 4);
  putle(b + 4, 4 * count + kFloatHeader - 8, 4);
  std::memcpy(b + 8, "WAVEfmt ", 8);
  putle(b + 16, 18, 4);
  putle(b + 20, 3, 2);  // IEEE float
  putle(b + 22, 1, 2);
  putle(b + 24, rate, 4);
  putle(b + 28, 4 * rate, 4);
  putle(b + 32, 4, 2);
  putle(b + 34, 32, 2);
  putle(b + 36, 0, 2);
  std::memcpy(b + 38, "fact", 4);
  putle(b + 42, 4, 4);
  putle(b + 46, count, 4);
  std::memcpy(b + 50, "data", 4);
  putle(b + 54, 4 * count, 4);
}

void float32encode(const double* samples, size_t count, unsigned char* bytes) {
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  for (size_t i = 0; i < count; ++i) {
    // Beyond single precision's range the value saturates rather than overflowing.
    const double x = std::isnan(samples[i]) ? 0.0 : samples[i];
    const float v = static_cast<float>(std::clamp(x, -kFloatMax, kFloatMax));
    uint32_t u;
    std::memcpy(&u, &v, 4);
    putle(bytes + 4 * i, u, 4);
  }
}

// The rate of a WAV header, 0 when fs is none (not a whole number of 1 .. 2^31 - 1 Hz).
uint32_t wavrate(double fs) {
  return fs >= 1.0 && fs <= 2147483647.0 && fs == std::floor(fs) ? static_cast<uint32_t>(fs) : 0;
}

}  // namespace

uint32_t audiowrite(const std::string& name, double* samples, uint32_t count, double fs,
                    audioencoding encoding, uint8_t normalise, replacementset* set) {
  const uint32_t rate = wavrate(fs);
  if (rate == 0) return 0;
  if (encoding == audioencoding::pcm16)
    return wavwritem16(name, samples, count, rate, normalise, 1, set);
  if (name.empty() || count > kMaxFloatSamples) return 0;
  if (normalise == 1) wavampnormalize(samples, count);
  std::vector<unsigned char> bytes;
  try {
    bytes.resize(kFloatHeader + 4 * static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  float32header(bytes.data(), count, rate);
  float32encode(samples, count, bytes.data() + kFloatHeader);
  const int status = writefilereplacing(name, [&](std::FILE* f) {
    return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  }, set);
  return status == 0 ? count : 0;
}

uint32_t audiowriteblocks(const std::string& name, uint32_t count, double fs,
                          audioencoding encoding,
                          const std::function<bool(std::vector<double>&)>& next,
                          replacementset* set) {
  const uint32_t rate = wavrate(fs);
  const bool pcm = encoding == audioencoding::pcm16;
  if (rate == 0 || name.empty() || count > (pcm ? WAV_MAX_SAMPLES : kMaxFloatSamples)) return 0;
  const size_t width = pcm ? 2 : 4;
  std::vector<unsigned char> header(pcm ? WAV_PCM16_HEADER_BYTES : kFloatHeader);
  if (pcm)
    wavpcm16header(header.data(), count, rate);
  else
    float32header(header.data(), count, rate);
  std::vector<double> block;
  std::vector<unsigned char> bytes;
  const int status = writefilereplacing(name, [&](std::FILE* f) {
    if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) return false;
    for (uint32_t written = 0; written < count;) {
      block.clear();
      if (!next(block) || block.empty() || block.size() > count - written) return false;
      try {
        bytes.resize(width * block.size());
      } catch (const std::bad_alloc&) {
        return false;
      }
      if (pcm)
        wavpcm16encode(block.data(), block.size(), bytes.data());
      else
        float32encode(block.data(), block.size(), bytes.data());
      if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return false;
      written += static_cast<uint32_t>(block.size());
    }
    return true;
  }, set);
  return status == 0 ? count : 0;
}

}  // namespace zub
