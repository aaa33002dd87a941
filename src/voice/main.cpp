// zubvoice: a live voice changer. Audio in on standard input (a WAV stream, or raw 16-bit
// little-endian samples at --fs), the analysis as the samples come, the synthesis with the
// decoder's modifications as the frames come, 16-bit audio out on standard output while the
// input is still arriving. Its options are the vocoder's option table's, as zubdecoder and
// zubcoder take them; the work goes through the vocoder unit.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "vocoder.h"
#include "wavm1616io.h"

using namespace zub;
using cli::message;

namespace {

constexpr size_t kReadBytes = 4096;

// The options zubvoice takes: (name, the program whose row checks it).
struct Taken {
  const char* name;
  programkind program;
};
constexpr programkind kDecoder = programkind::decoder, kCoder = programkind::coder;
constexpr Taken kTaken[] = {{"fpitch", kDecoder}, {"fdur", kDecoder}, {"fwarp", kDecoder},
                            {"floud", kDecoder},  {"fpfilt", kDecoder}, {"f0min", kCoder},
                            {"f0max", kCoder},    {"f0meth", kCoder}};
// Its own: the rate of raw input, WAV output, the pitch search's look-ahead (frames).
constexpr double kDefaultRate = 16000;

int help(const std::string& program) {
  std::printf(
      "zubvoice %s: a live voice changer\n\n"
      "  %s [--name=value ...] < input > output\n\n"
      "Audio in on standard input: a WAV stream (16-bit PCM or 32-bit float, any channels,\n"
      "8 to 48 kHz) or raw 16-bit little-endian mono samples at --fs. The analysis runs as\n"
      "the samples come and the synthesis as the frames come: 16-bit mono audio at the same\n"
      "rate goes out on standard output (raw, or a WAV stream with --wavout=1) while the\n"
      "input is still arriving. At the end the latency is reported on standard error.\n\n"
      "  --fs=16000       rate of raw input (Hz); a WAV stream states its own\n"
      "  --wavout=0       1: a WAV header before the samples (of unknown length)\n"
      "  --exact=0        1: the frames of the analysis of the whole recording (a lag of\n"
      "                   75 to 340 ms); 0: a live analysis (under 60 ms)\n"
      "  --lookahead=N    frames the pitch path search may hold back before it decides\n"
      "                   (default 1 live, 40 with --exact=1)\n",
      cli::kVersion, program.c_str());
  for (const Taken& t : kTaken) {
    const optionrow* r = findoption(t.name, t.program);
    std::string line(t.program == kDecoder ? r->decoder : r->coder);
    std::replace(line.begin(), line.end(), '\n', ' ');
    char option[64];
    std::snprintf(option, sizeof option, "--%s=%g", t.name, r->fallback);
    std::printf("  %-16s %s\n", option, line.c_str());
  }
  std::printf(
      "\n  arecord -f S16_LE -r 16000 -t raw | %s --fpitch=1.5 | aplay -f S16_LE -r 16000 -t raw\n\n"
      "Exit status: 0 done, 1 input that cannot be used, 2 bad command line.\n",
      program.c_str());
  return 0;
}

// Reads exactly count bytes (fewer only at the end of the input); -1 on a read error.
ssize_t readfully(unsigned char* to, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t r = ::read(0, to + got, count - got);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

bool writefully(const unsigned char* from, size_t count) {
  while (count > 0) {
    const ssize_t w = ::write(1, from, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    from += w;
    count -= static_cast<size_t>(w);
  }
  return true;
}

uint32_t le32(const unsigned char* b) {
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}
uint16_t le16(const unsigned char* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

// The input's layout: samples of `bytes` bytes (2: 16-bit PCM, 4: 32-bit float) in frames
// of `channels`.
struct Layout {
  double fs = 0;
  uint32_t channels = 1, bytes = 2;
  bool isfloat = false;
};

// A WAV stream's header, read from standard input after its "RIFF": the chunks up to the
// data chunk, whose size is not relied on (a stream may not know its length). An empty
// string, or the reason it cannot be used.
std::string readwavheader(Layout& l) {
  unsigned char b[8];
  if (readfully(b, 8) != 8 || std::memcmp(b + 4, "WAVE", 4) != 0)
    return "it starts as a RIFF file but is no WAV";
  bool format = false;
  for (int chunk = 0; chunk < 64; ++chunk) {
    if (readfully(b, 8) != 8) return "its WAV header ends before the data";
    const uint32_t size = le32(b + 4);
    if (std::memcmp(b, "data", 4) == 0) {
      if (!format) return "its WAV header has no format chunk before the data";
      return "";
    }
    if (std::memcmp(b, "fmt ", 4) == 0) {
      if (size < 16 || size > 64) return "its WAV format chunk is malformed";
      unsigned char f[64];
      if (readfully(f, size + (size & 1)) != static_cast<ssize_t>(size + (size & 1)))
        return "its WAV header ends inside the format chunk";
      uint16_t tag = le16(f);
      l.channels = le16(f + 2);
      l.fs = le32(f + 4);
      const uint16_t bits = le16(f + 14);
      if (tag == 0xfffe && size >= 40) tag = le16(f + 24);  // extensible: its subformat
      if (tag == 1 && bits == 16) {
        l.bytes = 2;
        l.isfloat = false;
      } else if (tag == 3 && bits == 32) {
        l.bytes = 4;
        l.isfloat = true;
      } else {
        return "its WAV samples are neither 16-bit PCM nor 32-bit float";
      }
      if (l.channels == 0 || l.channels > 64) return "its WAV header gives no usable channel count";
      format = true;
      continue;
    }
    // Any other chunk (LIST, fact, ...): skipped.
    for (uint64_t left = size + (size & 1); left > 0;) {
      unsigned char skip[256];
      const size_t take = static_cast<size_t>(std::min<uint64_t>(left, sizeof skip));
      if (readfully(skip, take) != static_cast<ssize_t>(take)) return "its WAV header ends inside a chunk";
      left -= take;
    }
  }
  return "its WAV header holds too many chunks before the data";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  const std::string program = words[0].substr(getfilename(words[0]));
  if (cli::wantshelp(words)) return help(program);
  if (cli::printedversion(words, "zubvoice")) return cli::kExitOk;

  // Options: --name=value, the table's for the factors and the pitch range and its own,
  // read as the other programs read theirs.
  std::vector<ParamName> known = {{"fs", ParamKind::real},
                                  {"wavout", ParamKind::integer},
                                  {"lookahead", ParamKind::integer},
                                  {"exact", ParamKind::integer}};
  for (const Taken& t : kTaken) known.push_back({t.name, ParamKind::real});
  std::vector<std::string> region(words.begin() + 1, words.end());
  for (const std::string& w : region)
    if (!isparam(w))
      return cli::argumenterror(program, "'" + w + "' is not an option: options take the form --name=value");
  const ParamWords read = readparams(region, known);
  if (!read.problem.empty()) return cli::argumenterror(program, read.problem);
  std::map<std::string, double> given;
  for (const ParamValue& v : read.values) given[std::string(v.name)] = v.number;
  const auto get = [&given](const char* name, double fallback) {
    const auto it = given.find(name);
    return it == given.end() ? fallback : it->second;
  };
  const double exact = get("exact", 0);
  if (exact != 0 && exact != 1) return cli::argumenterror(program, "--exact must be 0 or 1");
  const double lookahead = get("lookahead", exact != 0 ? analysisstream::kDefaultLookahead
                                                       : analysisstream::kLiveLookahead);
  if (!(lookahead >= 1 && lookahead <= 100000 && lookahead == std::floor(lookahead)))
    return cli::argumenterror(program, "--lookahead must be a whole number of frames from 1");
  const bool wavout = get("wavout", 0) != 0;

  // The input: a WAV stream, or raw 16-bit samples.
  Layout layout;
  layout.fs = get("fs", kDefaultRate);
  unsigned char head[4];
  const ssize_t got = readfully(head, 4);
  std::vector<unsigned char> pending;
  if (got == 4 && std::memcmp(head, "RIFF", 4) == 0) {
    if (const std::string why = readwavheader(layout); !why.empty()) {
      message("Error: standard input cannot be used: %s.\n", why.c_str());
      return cli::kExitFailed;
    }
    if (given.count("fs") && given["fs"] != layout.fs) {
      message("Error: --fs=%g contradicts the WAV stream, whose rate is %g Hz.\n", given["fs"],
              layout.fs);
      return cli::kExitUsage;
    }
  } else if (got > 0) {
    pending.assign(head, head + got);
  }
  const double fs = layout.fs;
  if (!(rateusable(fs) && fs == std::floor(fs))) {
    message("Error: the rate %g Hz lies outside %g to %g Hz.\n", fs, MIN_RATE, MAX_RATE);
    return given.count("fs") ? cli::kExitUsage : cli::kExitFailed;
  }

  analysisoptions o = analysisdefaults(fs);
  o.f0min = get("f0min", o.f0min);
  o.f0max = get("f0max", o.f0max);
  if (const double m = get("f0meth", o.f0meth); m != 0 && m != 1)
    return cli::argumenterror(program, "--f0meth must " +
                                           std::string(findoption("f0meth", kCoder)->rule));
  else
    o.f0meth = static_cast<uint8_t>(m);
  if (zubdiagnosis why; checkanalysis(o, fs, &why) != zubstatus::ok) {
    message("Error: %s.\n", diagnosiswords(why, "--").c_str());
    return cli::kExitUsage;
  }
  synthesisrequest r = synthesisdefaults(fs);
  r.lframe = o.lframe;
  r.alpha = o.alpha;
  r.htsscale = o.htsscale;
  for (const Taken& t : kTaken)
    if (t.program == kDecoder)
      setsynthesisfactor(r, t.name, get(t.name, findoption(t.name, kDecoder)->fallback));
  const synthesisplan plan = plansynthesis(r);
  for (const zubwarning& w : plan.warnings) cli::warn(w);
  if (plan.status != zubstatus::ok) {
    message("Error: the modifications cannot be applied: %s.\n", statusreason(plan.status));
    return cli::kExitUsage;
  }
  analysisstream analysis;
  synthesisstream synthesis;
  // Live input has no whole signal to measure beforehand: the tracker's references grow
  // with it.
  if (const zubstatus s = analysis.open(fs, o, static_cast<uint32_t>(lookahead), analysisreference{},
                                       randinit(1), exact == 0);
      s != zubstatus::ok)
    return cli::statuserror("analyse", "standard input", s), cli::kExitFailed;
  if (const zubstatus s = synthesis.open(fs, o.ccord, plan.shift, plan.alpha, plan.options);
      s != zubstatus::ok)
    return cli::statuserror("synthesise", "standard output", s), cli::kExitFailed;

  if (wavout) {
    unsigned char header[WAV_PCM16_HEADER_BYTES];
    wavpcm16header(header, WAV_MAX_SAMPLES, static_cast<uint32_t>(fs));  // length unknown
    if (!writefully(header, sizeof header)) return cli::kExitFailed;
  }
  const uint32_t cols = o.ccord + 1;
  const size_t frame = static_cast<size_t>(layout.bytes) * layout.channels;
  std::vector<unsigned char> bytes(pending), encoded;
  std::vector<double> samples, out;
  analysisframes frames;
  uint64_t in = 0, written = 0, behind = 0;
  // The frames given so far into the synthesis, their samples out.
  const auto emit = [&]() {
    out.clear();
    for (size_t k = 0; k < frames.f0.size(); ++k) {
      double lf0 = frames.f0[k];
      hztologf0(1, &lf0);  // as the streams hold it
      if (synthesis.push(lf0, frames.cc.data() + k * cols, frames.fv[k], nullptr, out) !=
          zubstatus::ok)
        return false;
    }
    frames.clear();
    return true;
  };
  // The output is aligned with the input (zubdecoder's --align=1): the synthesis' first
  // frame shift, which lies before the first frame's centre, is not sent, and at the end
  // the output is cut to the span that stands for the input (alignedspan).
  const double period = frameperiod(o, fs);
  const uint64_t skip = alignedspan(period, plan.shift, 1, 0).first;
  uint64_t made = 0;  // samples of the synthesis so far, sent or not
  const auto send = [&](bool last) {
    size_t from = made < skip ? static_cast<size_t>(std::min<uint64_t>(skip - made, out.size())) : 0;
    size_t to = out.size();
    made += out.size();
    if (last) {
      const uint64_t total =
          in > 0 ? alignedspan(period, plan.shift, synthesis.frames(),
                               static_cast<uint32_t>(std::min<uint64_t>(in, UINT32_MAX))).length
                 : 0;
      to = from + static_cast<size_t>(std::min<uint64_t>(to - from, total > written ? total - written : 0));
    }
    encoded.resize(2 * (to - from));
    wavpcm16encode(out.data() + from, to - from, encoded.data());
    written += to - from;
    return writefully(encoded.data(), encoded.size());
  };
  for (bool more = true; more;) {
    unsigned char buf[kReadBytes];
    const ssize_t r = ::read(0, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      message("Error: could not read standard input: %s.\n", std::strerror(errno));
      return cli::kExitFailed;
    }
    more = r > 0;
    bytes.insert(bytes.end(), buf, buf + r);
    const size_t whole = bytes.size() / frame;
    samples.resize(whole);
    for (size_t i = 0; i < whole; ++i) {
      double sum = 0.0;
      for (uint32_t c = 0; c < layout.channels; ++c) {
        const unsigned char* b = bytes.data() + i * frame + c * layout.bytes;
        if (layout.isfloat) {
          float v;
          const uint32_t u = le32(b);
          std::memcpy(&v, &u, 4);
          sum += v;
        } else {
          sum += static_cast<int16_t>(le16(b)) / 32768.0;
        }
      }
      samples[i] = layout.channels == 1 ? sum : sum / layout.channels;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(whole * frame));
    in += whole;
    zubstatus s = analysis.push(samples.data(), samples.size(), frames);
    if (s == zubstatus::ok && !more) s = in > 0 ? analysis.finish(frames) : zubstatus::ok;
    if (s != zubstatus::ok) {
      message("Error: could not analyse standard input: %s.\n", statusreason(s));
      return cli::kExitFailed;
    }
    if (!emit()) {
      message("Error: could not synthesise standard output: %s.\n",
              statusreason(zubstatus::outofmemory));
      return cli::kExitFailed;
    }
    if (!more) synthesis.finish(out);
    if (!send(!more)) return cli::kExitFailed;  // the reader went away
    // How far the output is behind the input, in input samples, after this block.
    const double stretch = plan.shift / period;
    if (more) behind = std::max<uint64_t>(behind, in - std::min<uint64_t>(in, static_cast<uint64_t>(written / stretch)));
  }
  message("zubvoice: %.2f s in, %.2f s out at %g Hz; the output ran at most %llu samples "
          "(%.1f ms) behind the input.\n",
          in / fs, written / fs, fs, static_cast<unsigned long long>(behind), 1000.0 * behind / fs);
  return cli::kExitOk;
}
