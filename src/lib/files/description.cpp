/*
 * Turns an analysisdescription into indented JSON and back, names the file it goes to and decides
 * whether a stream gets one. Writing builds the whole text in memory before handing it to
 * writefilereplacing. Reading goes from strict to lenient: a bounded read, a parse without
 * exceptions, format and version, the required numbers, and only then the optional members. The
 * functions share no state; the reader reports a failure as -1 with a sentence in reason.
 */
#include "description.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <nlohmann/json.hpp>

#include "fdoubleio.h"
#include "windowing.h"

namespace zub {

namespace {

constexpr const char* kFormat = "zub-analysis";
constexpr uintmax_t kMaxBytes = 1 << 20;  // a description is a few hundred bytes

}  // namespace

// The dot must lie beyond the first character of the last path component: a/x.cc gives a/x.json,
// but .cc gives .cc.json and dir.d/x gives dir.d/x.json.
std::string descriptionpath(const std::string& ccname) {
  const size_t slash = ccname.find_last_of("/\\");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = ccname.find_last_of('.');
  if (dot == std::string::npos || dot <= base) return ccname + ".json";
  return ccname.substr(0, dot) + ".json";
}

bool writedescription(const std::string& path, const analysisdescription& d,
                      replacementset* set) {
  // The ordered variant keeps members in the order they are inserted, so the file lists them as
  // below.
  nlohmann::ordered_json j;
  j["format"] = kFormat;
  j["version"] = d.version;
  j["program"] = d.program;
  j["fs"] = d.fs;
  j["lframe"] = d.lframe;
  // A zero is left out rather than written, since readdescription refuses an fperiod below 0.1;
  // samples below is treated alike, its lowest accepted value being 1.
  if (d.fperiod > 0) j["fperiod"] = d.fperiod;
  j["ccord"] = d.ccord;
  j["alpha"] = d.alpha;
  j["htsscale"] = d.htsscale ? 1 : 0;
  j["frames"] = d.frames;
  if (d.samples != 0) j["samples"] = d.samples;
  j["fv"] = d.hasfv;
  j["input"] = {{"name", d.input}, {"fs", d.inputrate}, {"duration", d.duration}};
  j["options"] = nlohmann::ordered_json::object();
  for (const auto& [name, value] : d.options) {
    // Whole values as integers, as the options are written on the command line.
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
      j["options"][name] = static_cast<long long>(value);
    else
      j["options"][name] = value;
  }
  // Names that are not UTF-8 are written with replacement characters rather than refused.
  const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // With a set given, true can mean only that the temporary file is complete: the rename then
  // waits for the set's commit.
  return writefilereplacing(path, [&text](std::FILE* f) {
           return std::fwrite(text.data(), 1, text.size(), f) == text.size();
         }, set) == 0;
}

bool describable(const std::string& ccname) {
  struct stat st {};
  // stat follows links, so a link to a device counts as the device. A name that does not exist yet
  // passes on to the folder check.
  if (stat(ccname.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  // A name through /dev or /proc (/dev/stdout, /dev/fd/1, /proc/self/fd/1) stands for
  // whatever the descriptor is, a file included, in a folder that is no place for ours.
  const size_t slash = ccname.find_last_of('/');
  // The slash is kept so that a name directly under the root yields "/" and not an empty folder.
  const std::string folder = slash == std::string::npos ? "." : ccname.substr(0, slash + 1);
  std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr), &std::free);
  if (!real) return true;  // a folder that does not resolve: the writer reports it
  const std::string r = real.get();
  // Matching the name itself or the name plus a slash keeps a folder such as /devel from being
  // taken for /dev.
  for (const char* system : {"/dev", "/proc"})
    if (r == system || r.rfind(std::string(system) + "/", 0) == 0) return false;
  return true;
}

int readdescription(const std::string& path, analysisdescription& d, std::string& reason) {
  // Absent only when nothing at all stands at path: a description that is there but cannot
  // be read (no permission, a dangling link, a named pipe) is an error, not a missing one.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return 0;
  const int fd = openregular(path, reason);
  if (fd < 0) {
    reason = "it cannot be read: " + reason;
    return -1;
  }
  // Closes the descriptor on every return below, whichever check fails.
  const struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  std::string text;
  char buf[4096];
  for (ssize_t got; (got = read(fd, buf, sizeof buf)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      reason = std::string("it cannot be read: ") + std::strerror(errno);
      return -1;
    }
    text.append(buf, static_cast<size_t>(got));
    // Tested after each chunk, so the text never exceeds the limit by more than one buffer before
    // it is refused.
    if (text.size() > kMaxBytes) {
      reason = "it is larger than a description can be";
      return -1;
    }
  }
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // test catches.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    reason = "it is not a JSON object";
    return -1;
  }
  const auto format = j.find("format");
  if (format == j.end() || !format->is_string() || format->get<std::string>() != kFormat) {
    reason = "its format is not \"zub-analysis\"";
    return -1;
  }
  // A member of the right kind and range, or the reason why not.
  auto number = [&](const char* name, double lo, double hi, double& out) {
    const auto it = j.find(name);
    if (it == j.end() || !it->is_number() ||
        !(it->get<double>() >= lo && it->get<double>() <= hi)) {
      reason = std::string("its member \"") + name + "\" is missing or out of range";
      return false;
    }
    out = it->get<double>();
    return true;
  };
  double version = 0, fs = 0, lframe = 0, ccord = 0, alpha = 0, hts = 0, frames = 0;
  // Checked ahead of the other members so that a newer version is reported as such, not as a
  // missing member it may no longer have.
  if (!number("version", 1, 1e9, version)) return -1;
  if (version != std::floor(version)) {
    reason = "its member \"version\" is not a whole number";
    return -1;
  }
  if (version > DESCRIPTION_VERSION) {
    reason = "it is of version " + std::to_string(static_cast<long long>(version)) +
             ", newer than this program reads (" + std::to_string(DESCRIPTION_VERSION) + ")";
    return -1;
  }
  // These ranges make the casts to uint32_t below lossless, and the order stops one short of the
  // maximum so that ccord + 1 still fits in 32 bits.
  if (!number("fs", 1, 1e6, fs) || !number("lframe", 1, 4294967295.0, lframe) ||
      !number("ccord", 0, 4294967294.0, ccord) || !number("alpha", -1, 1, alpha) ||
      !number("htsscale", 0, 1, hts) || !number("frames", 1, 4294967295.0, frames))
    return -1;
  // An alpha of exactly 1 or -1 passes the inclusive range above and is refused here.
  if (lframe != std::floor(lframe) || ccord != std::floor(ccord) || frames != std::floor(frames) ||
      fs != std::floor(fs) || (hts != 0 && hts != 1) || std::fabs(alpha) >= 1) {
    reason = "its rate, frame shift, order, frame count or scaling is not a whole number in range";
    return -1;
  }
  // Until here d is untouched; a failure in fperiod or samples below leaves it partly filled, so
  // it is only meaningful when 1 is returned.
  d = analysisdescription();
  d.version = static_cast<int>(version);
  d.program = j.contains("program") && j["program"].is_string() ? j["program"].get<std::string>()
                                                                : std::string();
  d.fs = fs;
  d.lframe = static_cast<uint32_t>(lframe);
  d.ccord = static_cast<uint32_t>(ccord);
  d.alpha = alpha;
  d.htsscale = hts == 1;
  d.frames = static_cast<uint32_t>(frames);
  if (j.contains("fperiod")) {
    if (!number("fperiod", 0.1, 1000, d.fperiod)) return -1;
    // For example, 0.1 ms at 8000 Hz is 0.8 samples and is refused, while at 16000 Hz it is 1.6
    // and passes.
    if (!(d.fperiod * fs / 1000 >= 1)) {
      reason = "its member \"fperiod\" is shorter than a sample";
      return -1;
    }
  }
  if (j.contains("samples")) {
    // Optional, but when there it must be the length the frames came from.
    const double period = d.fperiod > 0 ? d.fperiod * fs / 1000 : d.lframe;
    double samples = 0;
    // The order matters: the cast is reached only once the value is known to be whole and within
    // 32 bits.
    if (!number("samples", 1, 4294967295.0, samples) || samples != std::floor(samples) ||
        getnumanalysisframes(static_cast<uint32_t>(samples), period, 0) !=
            static_cast<int>(d.frames)) {
      std::ostringstream words;
      words << "its member \"samples\" is not the length of a signal of " << d.frames
            << " frames of " << period << " samples";
      reason = words.str();
      return -1;
    }
    d.samples = static_cast<uint32_t>(samples);
  }
  // From here on a member of the wrong kind is ignored and the default kept, unlike fperiod and
  // samples, which are refused when present but unusable.
  d.hasfv = j.contains("fv") && j["fv"].is_boolean() && j["fv"].get<bool>();
  if (const auto it = j.find("input"); it != j.end() && it->is_object()) {
    if (it->contains("name") && (*it)["name"].is_string())
      d.input = (*it)["name"].get<std::string>();
    if (it->contains("fs") && (*it)["fs"].is_number()) d.inputrate = (*it)["fs"].get<double>();
    if (it->contains("duration") && (*it)["duration"].is_number())
      d.duration = (*it)["duration"].get<double>();
  }
  if (const auto it = j.find("options"); it != j.end() && it->is_object())
    for (const auto& [name, value] : it->items())
      if (value.is_number()) d.options[name] = value.get<double>();
  return 1;
}

}  // namespace zub
