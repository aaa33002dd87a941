// zubcoder: audio in; log-f0, warped cepstrum and (optionally) maximum voiced frequency
// streams out, one frame every lframe samples. Its options are the vocoder's option table
// (see plothelp); the work goes through the vocoder unit.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "audiofile.h"
#include "cli.h"
#include "coder.h"
#include "description.h"
#include "fdoubleio.h"
#include "paramread.h"
#include "vocoder.h"

using namespace zub;
using cli::message;

namespace {

struct Names {
  std::string in, f0, cc, fv;
  bool hasfv = false;
};

// The track named by --f0load, checked against the signal: nframes values of log-f0.
// Returns false after an error message when the track cannot serve, a track that cannot
// be read at all included: a pitch track asked for and not found is a failed file, never
// one tracked afresh and written under the name the user gave.
bool loadtrack(const std::string& name, uint32_t nframes, double lframe, double fs,
               std::vector<double>& f0) {
  std::string reason;
  const uint32_t loaded = fdoubleread(name, f0, &reason);
  if (loaded == 0) {
    message("Error: could not read the pitch track %s (--f0load=1).\nReason: %s.\n", name.c_str(),
            reason.c_str());
    return false;
  }
  if (loaded != nframes) {
    message("Error: %s holds %u frames but the signal has %u at a frame shift of %g samples.\n",
            name.c_str(), loaded, nframes, lframe);
    return false;
  }
  const uint32_t bad = findbadlf0(f0.data(), nframes, fs);
  if (bad != nframes) {
    message(
        "Error: %s frame %u holds %g, which is not log-f0 (ln Hz up to ln %g, or -1e10 for "
        "unvoiced).\n",
        name.c_str(), bad, f0[bad], fs / 2);
    return false;
  }
  return true;
}

// One set of files, as the analysis steps go. Returns false when any step failed (the
// message is printed); the batch goes on either way. fillrng carries the fill noise from
// file to file, as one generator that is never seeded would.
bool analyse(const Names& names, const cli::options& o, int& cctimeit, randstate& fillrng) {
  std::vector<double> x;
  audioinfo info;
  std::string reason;
  uint32_t n =
      audioread(names.in, static_cast<uint32_t>(o.get("channel")), x, info, reason, o.get("maxdur"));
  if (n == 0) {
    message("Error: could not open %s.\n", names.in.c_str());
    message("Reason: %s.\n", reason.c_str());
    if (reason.find("the longest input taken") != std::string::npos)
      message("(--maxdur=S raises the limit, now %g s.)\n", o.get("maxdur"));
    return false;
  }
  if (info.announced > n)
    message("Warning: %s is cut short: %u of the %llu samples its header announces are there.\n",
            names.in.c_str(), n, static_cast<unsigned long long>(info.announced));
  const double duration = n / info.fs;  // s
  // The analysis rate: the file's own, or the one asked for, resampled to.
  const double fs = o.get("fs") != 0 ? o.get("fs") : info.fs;
  if (!(fs >= MIN_RATE && fs <= MAX_RATE)) {
    message(
        "Error: %s is sampled at %g Hz; the analysis works at %g to %g Hz (--fs=N "
        "resamples).\n",
        names.in.c_str(), info.fs, MIN_RATE, MAX_RATE);
    return false;
  }
  if (o.get("f0max") > fs / 2) {
    message("Error: --f0max=%g is above half the rate of %s (%g Hz).\n", o.get("f0max"),
            names.in.c_str(), fs);
    return false;
  }
  if (fs != info.fs) {
    std::vector<double> resampled;
    if (audioresample(x.data(), n, info.fs, fs, resampled) != 0 || resampled.empty()) {
      message("Error: could not resample %s from %g to %g Hz.\n", names.in.c_str(), info.fs, fs);
      return false;
    }
    x = std::move(resampled);
    n = static_cast<uint32_t>(x.size());
  }
  // The rate's defaults, and over them what was given.
  analysisoptions a = analysisdefaults(fs);
  auto take = [&o](const char* name, auto& member) {
    if (o.has(name)) member = static_cast<std::remove_reference_t<decltype(member)>>(o.get(name));
  };
  take("lframe", a.lframe);
  take("ccord", a.ccord);
  take("ccmeth", a.ccmeth);
  take("f0min", a.f0min);
  take("f0max", a.f0max);
  take("f0acc", a.f0acc);
  take("f0meth", a.f0meth);
  take("alpha", a.alpha);
  take("htsscale", a.htsscale);
  take("zfill", a.zfill);
  take("fperiod", a.fperiod);
  const double period = frameperiod(a, fs);
  // On a time-exact grid lframe is the period rounded, which readers that know no grid use.
  if (a.fperiod > 0) a.lframe = gridlframe(period);
  const uint32_t nframes = framecount(n, period);

  std::vector<double> f0;
  bool ok = true;
  try {
    if (o.get("f0load") != 0 && !loadtrack(names.f0, nframes, period, fs, f0)) return false;
    const bool tracked = f0.empty();
    if (tracked)
      f0.assign(nframes, 0.0);
    else
      logf0tohz(nframes, f0.data());
    std::vector<double> fv(names.hasfv ? nframes : 0);
    std::vector<double> cc(static_cast<size_t>(nframes) * (a.ccord + 1));
    bool filled = false;
    // Only the first file of a batch is timed: the count is the option itself. The time
    // is that of the whole analysis in whole seconds, of which the repeated cepstral
    // analysis takes all but one pass of the other stages.
    const uint32_t repeats = cctimeit > 0 ? static_cast<uint32_t>(cctimeit) : 1;
    const std::time_t start = std::time(nullptr);
    if (const zubstatus s = analysewaveform(x.data(), n, fs, a, nframes, f0.data(), !tracked,
                                            names.hasfv ? fv.data() : nullptr, cc.data(), fillrng,
                                            &filled, repeats);
        s != zubstatus::ok) {
      if (s == zubstatus::outofmemory) throw std::bad_alloc();
      cli::statuserror("analyse", names.in, s);
      return false;
    }
    if (filled) message("Warning: zeros in %s have been filled with noise.\n", names.in.c_str());
    if (cctimeit > 0) {
      std::printf("Time: %d\n", static_cast<int>(std::time(nullptr) - start));
      cctimeit = 0;
    }
    x = std::vector<double>();

    // The streams and their description are written as a set: all new, or (after a
    // failure or a signal on the way) all as they were. Every stream that cannot be
    // written is named.
    cli::signalcleanup cleanup;
    replacementset set(cli::signalcleanup::temporaryname);
    // A loaded track stands as it is unless the refinement changed it.
    if (tracked || a.f0acc != 0) {
      hztologf0(nframes, f0.data());
      if (fdoublewrite(names.f0, f0.data(), nframes, 0, &set) == 0) {
        message("Error: could not create %s.\n", names.f0.c_str());
        ok = false;
      }
    }
    f0 = std::vector<double>();
    if (fdoublewrite(names.cc, cc.data(), static_cast<uint32_t>(cc.size()), 0, &set) == 0) {
      message("Error: could not create %s.\n", names.cc.c_str());
      ok = false;
    }
    if (names.hasfv && fdoublewrite(names.fv, fv.data(), nframes, 0, &set) == 0) {
      message("Error: could not create %s.\n", names.fv.c_str());
      ok = false;
    }
    // What a reader needs beside the headerless streams.
    if (ok && o.get("describe") != 0 && describable(names.cc)) {
      analysisdescription d;
      d.program = std::string("zubcoder ") + cli::kVersion;
      d.fs = fs;
      d.lframe = a.lframe;
      d.fperiod = a.fperiod;
      d.ccord = a.ccord;
      d.alpha = a.alpha;
      d.htsscale = a.htsscale;
      d.frames = nframes;
      d.samples = n;
      d.hasfv = names.hasfv;
      d.input = names.in;
      d.inputrate = info.fs;
      d.duration = duration;
      d.options = {{"ccmeth", a.ccmeth},        {"f0min", a.f0min},           {"f0max", a.f0max},
                   {"f0acc", a.f0acc},          {"f0meth", a.f0meth},         {"zfill", a.zfill},
                   {"f0load", o.get("f0load")}, {"channel", o.get("channel")}};
      const std::string path = descriptionpath(names.cc);
      if (!writedescription(path, d, &set)) {
        message("Error: could not create %s.\n", path.c_str());
        ok = false;
      }
    }
    if (ok && cleanup.held([&set] { return set.commit(); }) != 0) {
      message("Error: could not replace the streams of %s.\n", names.in.c_str());
      ok = false;
    }
  } catch (const std::bad_alloc&) {
    message("Error: not enough memory to analyse %s.\n", names.in.c_str());
    return false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  if (argc == 1 || cli::wantshelp(words)) {
    plothelp(words[0]);
    return cli::kExitOk;
  }
  if (cli::printedversion(words, "zubcoder")) return cli::kExitOk;
  const size_t first = getparamregion(words);
  cli::options o;
  if (cli::readoptions(words, first, 'c', "filein filef0 filecc [filefv]", o) != cli::kExitOk)
    return cli::kExitUsage;
  if (!(o.get("f0min") < o.get("f0max"))) {
    message("Error: --f0min and --f0max must %s.\n", findoption("f0min", 'c')->rule.data());
    return cli::kExitUsage;
  }

  int cctimeit = static_cast<int>(o.get("cctimeit"));
  randstate fillrng = randinit(1);  // as a C library generator that is never seeded
  // filein filef0 filecc [filefv]; the input's name is printed in a batch.
  return cli::runsets(o.indlist, {words.begin() + 1, words.begin() + first}, 0,
                      [&](const std::vector<std::string>& w) {
                        const bool hasfv = w.size() == 4;
                        const Names names{w[0], w[1], w[2], hasfv ? w[3] : std::string(), hasfv};
                        return analyse(names, o, cctimeit, fillrng);
                      });
}
