// zubcoder: WAV in; log-f0, warped cepstrum and (optionally) maximum voiced frequency
// streams out, one frame every lframe samples. See plothelp for the command line.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audiofile.h"
#include "ccanalysis.h"
#include "cli.h"
#include "coder.h"
#include "fdoubleio.h"
#include "paramread.h"
#include "pitchanalysis.h"
#include "vocoder.h"

using namespace zub;
using cli::message;

namespace {

constexpr int kMaxRefinement = 5;  // refinement passes beyond this change nothing measurable
constexpr int kMinRate = static_cast<int>(AUDIO_MIN_RATE),
              kMaxRate = static_cast<int>(AUDIO_MAX_RATE);

// Frame shift, order, warping constant and fill length follow each file's analysis rate
// (defaultsforrate) unless given.
struct Options {
  double f0min = 60, f0max = 500;
  std::optional<double> alpha;
  std::optional<int> lframe, ccord, zfill;
  int f0load = 0, ccmeth = 1, f0acc = 0, f0meth = 0, htsscale = 1, cctimeit = 0, fs = 0,
      channel = 0;
  std::optional<std::string> indlist;
};

// Every option the program looks up, for naming a misspelt or badly valued word.
constexpr ParamName kOptionNames[] = {
    {"f0min", ParamKind::real},       {"f0max", ParamKind::real},
    {"alpha", ParamKind::real},       {"lframe", ParamKind::integer},
    {"ccord", ParamKind::integer},    {"f0load", ParamKind::integer},
    {"ccmeth", ParamKind::integer},   {"f0acc", ParamKind::integer},
    {"htsscale", ParamKind::integer}, {"zfill", ParamKind::integer},
    {"cctimeit", ParamKind::integer}, {"indlist", ParamKind::text},
    {"fs", ParamKind::integer},       {"channel", ParamKind::integer},
    {"f0meth", ParamKind::integer},
};

// Values the analysis cannot work with are refused up front with a message saying which,
// rather than left to allocate absurd buffers, divide by zero or mean something else than
// they say. Returns false after printing the message.
bool checkvalues(Options& o) {
  auto refuse = [](const char* text) {
    message("%s", text);
    return false;
  };
  if (o.lframe && *o.lframe < 1) return refuse("Error: --lframe must be at least 1 sample.\n");
  if (o.ccord && (*o.ccord < 0 || *o.ccord > 2000))
    return refuse("Error: --ccord must lie between 0 and 2000.\n");
  if (o.ccmeth < 0 || o.ccmeth > 4)
    return refuse("Error: --ccmeth must be one of the methods 0 to 4.\n");
  if (!(o.f0min >= 20.0 && o.f0min < o.f0max && o.f0max <= kMaxRate / 2))
    return refuse("Error: --f0min and --f0max must satisfy 20 <= f0min < f0max <= fs/2 (Hz).\n");
  if (o.alpha && !(*o.alpha > -1.0 && *o.alpha < 1.0))
    return refuse("Error: --alpha must lie strictly between -1 and 1.\n");
  if (o.fs != 0 && (o.fs < kMinRate || o.fs > kMaxRate))
    return refuse("Error: --fs must be 0 (the file's own rate) or 8000 to 48000 (Hz).\n");
  if (o.channel < 0) return refuse("Error: --channel must be 0 (mix) or a channel from 1.\n");
  if (o.f0acc < 0) return refuse("Error: --f0acc must lie between 0 and 5.\n");
  if (o.f0meth != 0 && o.f0meth != 1)
    return refuse("Error: --f0meth must be 0 (autocorrelation) or 1 (cross-correlation).\n");
  if (o.f0load != 0 && o.f0load != 1) return refuse("Error: --f0load must be 0 or 1.\n");
  if (o.htsscale != 0 && o.htsscale != 1) return refuse("Error: --htsscale must be 0 or 1.\n");
  if (o.zfill && *o.zfill < 0)
    return refuse("Error: --zfill must be 0 (off) or a run length in samples.\n");
  if (o.cctimeit < 0) return refuse("Error: --cctimeit must be 0 or a repetition count.\n");
  if (o.f0acc > kMaxRefinement) {
    message("Warning: --f0acc=%d is outside 0...%d; %d is used.\n", o.f0acc, kMaxRefinement,
            kMaxRefinement);
    o.f0acc = kMaxRefinement;
  }
  return true;
}

struct Names {
  std::string in, f0, cc, fv;
  bool hasfv = false;
};

// The track named by --f0load, checked against the signal: nframes values of log-f0.
// Returns false after an error message when the track cannot serve; a track that cannot
// be read at all leaves f0 empty after a warning, and the pitch is tracked instead.
bool loadtrack(const std::string& name, uint32_t nframes, uint32_t lframe, double fs,
               std::vector<double>& f0) {
  const uint32_t loaded = fdoubleread(name, f0);
  if (loaded == 0) {
    message("Warning: could not read the pitch track %s; it is computed instead.\n", name.c_str());
    return true;
  }
  if (loaded != nframes) {
    message("Error: %s holds %u frames but the signal has %u at a frame shift of %d samples.\n",
            name.c_str(), loaded, nframes, lframe);
    return false;
  }
  const uint32_t bad = findbadlogf0(f0.data(), nframes, fs);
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
bool analyse(const Names& names, const Options& o, int& cctimeit, randstate& fillrng) {
  std::vector<double> x;
  audioinfo info;
  std::string reason;
  uint32_t n = audioread(names.in, static_cast<uint32_t>(o.channel), x, info, reason);
  if (n == 0) {
    message("Error: could not open %s.\n", names.in.c_str());
    message("Reason: %s.\n", reason.c_str());
    return false;
  }
  if (info.announced > n)
    message("Warning: %s is cut short: %u of the %llu samples its header announces are there.\n",
            names.in.c_str(), n, static_cast<unsigned long long>(info.announced));
  // The analysis rate: the file's own, or the one asked for, resampled to.
  const double fs = o.fs != 0 ? o.fs : info.fs;
  if (!(fs >= AUDIO_MIN_RATE && fs <= AUDIO_MAX_RATE)) {
    message(
        "Error: %s is sampled at %g Hz; the analysis works at %d to %d Hz (--fs=N "
        "resamples).\n",
        names.in.c_str(), info.fs, kMinRate, kMaxRate);
    return false;
  }
  if (o.f0max > fs / 2) {
    message("Error: --f0max=%g is above half the rate of %s (%g Hz).\n", o.f0max, names.in.c_str(),
            fs);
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
  const ratedefaults d = defaultsforrate(fs);
  analysisoptions a;
  a.lframe = o.lframe ? static_cast<uint32_t>(*o.lframe) : d.lframe;
  a.ccord = o.ccord ? static_cast<uint32_t>(*o.ccord) : d.ccord;
  a.ccmeth = static_cast<uint8_t>(o.ccmeth);
  a.f0min = o.f0min;
  a.f0max = o.f0max;
  a.f0acc = static_cast<uint32_t>(o.f0acc);
  a.f0meth = static_cast<uint8_t>(o.f0meth);
  a.alpha = o.alpha ? *o.alpha : d.alpha;
  a.htsscale = o.htsscale == 1;
  a.zfill = o.zfill ? static_cast<uint32_t>(*o.zfill) : d.zfill;
  const uint32_t nframes = static_cast<uint32_t>(getnumframes(n, a.lframe, 0));

  std::vector<double> f0;
  bool ok = true;
  try {
    if (o.f0load != 0 && !loadtrack(names.f0, nframes, a.lframe, fs, f0)) return false;
    const bool tracked = f0.empty();
    if (tracked)
      f0.assign(nframes, 0.0);
    else
      logf02f0(nframes, f0.data());
    std::vector<double> fv(names.hasfv ? nframes : 0), cc(getccsize(nframes, a.ccord));
    bool filled = false;
    // Only the first file of a batch is timed: the count is the option itself.
    const uint32_t repeats = cctimeit > 0 ? static_cast<uint32_t>(cctimeit) : 1;
    int seconds = 0;
    if (analysewaveform(x.data(), n, fs, a, nframes, f0.data(), !tracked,
                        names.hasfv ? fv.data() : nullptr, cc.data(), fillrng, &filled, repeats,
                        &seconds) != 0)
      throw std::bad_alloc();
    if (filled) message("Warning: zeros in %s have been filled with noise.\n", names.in.c_str());
    if (cctimeit > 0) {
      std::printf("Time: %d\n", seconds);
      cctimeit = 0;
    }
    x = std::vector<double>();

    // A loaded track stands as it is unless the refinement changed it.
    if (tracked || o.f0acc != 0) {
      f02logf0(nframes, f0.data());
      if (fdoublewrite(names.f0, f0.data(), nframes, 0) == 0) {
        message("Error: could not create %s.\n", names.f0.c_str());
        ok = false;
      }
    }
    f0 = std::vector<double>();
    if (fdoublewrite(names.cc, cc.data(), static_cast<uint32_t>(cc.size()), 0) == 0) {
      message("Error: could not create %s.\n", names.cc.c_str());
      ok = false;
    }
    if (names.hasfv && fdoublewrite(names.fv, fv.data(), nframes, 0) == 0) {
      message("Error: could not create %s.\n", names.fv.c_str());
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
  const size_t first = getparamregion(words);
  const int count = static_cast<int>(words.size() - first);
  std::span<std::string> region(words.data() + first, words.size() - first);

  Options o;
  if (searchdoubleparam(count, region, "f0min", o.f0min) != 0) o.f0min = 60;
  if (searchdoubleparam(count, region, "f0max", o.f0max) != 0) o.f0max = 500;
  double real = 0;
  int whole = 0;
  if (searchdoubleparam(count, region, "alpha", real) == 0) o.alpha = real;
  if (searchintparam(count, region, "lframe", whole) == 0) o.lframe = whole;
  if (searchintparam(count, region, "ccord", whole) == 0) o.ccord = whole;
  if (searchintparam(count, region, "f0load", o.f0load) != 0) o.f0load = 0;
  if (searchintparam(count, region, "ccmeth", o.ccmeth) != 0) o.ccmeth = 1;
  if (searchintparam(count, region, "f0acc", o.f0acc) != 0) o.f0acc = 0;
  if (searchintparam(count, region, "f0meth", o.f0meth) != 0) o.f0meth = 0;
  if (searchintparam(count, region, "htsscale", o.htsscale) != 0) o.htsscale = 1;
  if (searchintparam(count, region, "zfill", whole) == 0) o.zfill = whole;
  if (searchintparam(count, region, "fs", o.fs) != 0) o.fs = 0;
  if (searchintparam(count, region, "channel", o.channel) != 0) o.channel = 0;
  if (searchintparam(count, region, "cctimeit", o.cctimeit) != 0) o.cctimeit = 0;
  o.indlist = searchstringparam(count, region, "indlist");

  if (cli::checkcommandline(words, first, kOptionNames, o.indlist,
                            "filein filef0 filecc [filefv]") != cli::kExitOk)
    return cli::kExitUsage;
  if (!checkvalues(o)) return cli::kExitUsage;

  const Names given{words[1], words[2], words[3], first == 5 ? words[4] : std::string(),
                    first == 5};
  int cctimeit = o.cctimeit;
  randstate fillrng = randinit(1);  // as a C library generator that is never seeded
  if (!o.indlist) return analyse(given, o, cctimeit, fillrng) ? cli::kExitOk : cli::kExitFailed;
  int failed = 0;
  strnumforeach(*o.indlist, [&](uint32_t index) {
    // Each index rewrites the names as given, so that a field of '?' is found every time.
    Names names = given;
    bool fits = cli::numbername(names.in, index) && cli::numbername(names.f0, index) &&
                cli::numbername(names.cc, index);
    if (fits && names.hasfv) fits = cli::numbername(names.fv, index);
    std::printf("%s\n", names.in.c_str());
    if (!fits || !analyse(names, o, cctimeit, fillrng)) ++failed;
  });
  if (failed != 0) message("Error: %d of the batch's files failed.\n", failed);
  return failed == 0 ? cli::kExitOk : cli::kExitFailed;
}
