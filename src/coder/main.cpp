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

#include "ccanalysis.h"
#include "cli.h"
#include "coder.h"
#include "fdoubleio.h"
#include "paramread.h"
#include "pitchanalysis.h"
#include "vocoder.h"
#include "wavm1616io.h"

using namespace zub;
using cli::message;

namespace {

constexpr double kFs = 16000.0;
constexpr int kMaxRefinement = 5;  // refinement passes beyond this change nothing measurable

struct Options {
  double f0min = 60, f0max = 500, alpha = 0.42;
  int lframe = 80, ccord = 39, f0load = 0, ccmeth = 1, f0acc = 0, htsscale = 1, zfill = 160,
      cctimeit = 0;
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
};

// Values the analysis cannot work with are refused up front with a message saying which,
// rather than left to allocate absurd buffers, divide by zero or mean something else than
// they say. Returns false after printing the message.
bool checkvalues(Options& o) {
  auto refuse = [](const char* text) {
    message("%s", text);
    return false;
  };
  if (o.lframe < 1) return refuse("Error: --lframe must be at least 1 sample.\n");
  if (o.ccord < 0 || o.ccord > 2000) return refuse("Error: --ccord must lie between 0 and 2000.\n");
  if (o.ccmeth < 0 || o.ccmeth > 4)
    return refuse("Error: --ccmeth must be one of the methods 0 to 4.\n");
  if (!(o.f0min >= 20.0 && o.f0min < o.f0max && o.f0max <= kFs / 2))
    return refuse("Error: --f0min and --f0max must satisfy 20 <= f0min < f0max <= 8000 (Hz).\n");
  if (!(o.alpha > -1.0 && o.alpha < 1.0))
    return refuse("Error: --alpha must lie strictly between -1 and 1.\n");
  if (o.f0acc < 0) return refuse("Error: --f0acc must lie between 0 and 5.\n");
  if (o.f0load != 0 && o.f0load != 1) return refuse("Error: --f0load must be 0 or 1.\n");
  if (o.htsscale != 0 && o.htsscale != 1) return refuse("Error: --htsscale must be 0 or 1.\n");
  if (o.zfill < 0) return refuse("Error: --zfill must be 0 (off) or a run length in samples.\n");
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
bool loadtrack(const std::string& name, uint32_t nframes, const Options& o,
               std::vector<double>& f0) {
  const uint32_t loaded = fdoubleread(name, f0);
  if (loaded == 0) {
    message("Warning: could not read the pitch track %s; it is computed instead.\n", name.c_str());
    return true;
  }
  if (loaded != nframes) {
    message("Error: %s holds %u frames but the signal has %u at a frame shift of %d samples.\n",
            name.c_str(), loaded, nframes, o.lframe);
    return false;
  }
  const uint32_t bad = findbadlogf0(f0.data(), nframes, kFs);
  if (bad != nframes) {
    message(
        "Error: %s frame %u holds %g, which is not log-f0 (ln Hz up to ln %g, or -1e10 for "
        "unvoiced).\n",
        name.c_str(), bad, f0[bad], kFs / 2);
    return false;
  }
  return true;
}

// One set of files, as the analysis steps go. Returns false when any step failed (the
// message is printed); the batch goes on either way. fillrng carries the fill noise from
// file to file, as one generator that is never seeded would.
bool analyse(const Names& names, const Options& o, int& cctimeit, randstate& fillrng) {
  std::vector<double> x;
  const uint32_t n = wavreadm1616(names.in, x);
  if (n == 0) {
    message("Error: could not open %s.\n", names.in.c_str());
    return false;
  }
  analysisoptions a;
  a.lframe = static_cast<uint32_t>(o.lframe);
  a.ccord = static_cast<uint32_t>(o.ccord);
  a.ccmeth = static_cast<uint8_t>(o.ccmeth);
  a.f0min = o.f0min;
  a.f0max = o.f0max;
  a.f0acc = static_cast<uint32_t>(o.f0acc);
  a.alpha = o.alpha;
  a.htsscale = o.htsscale == 1;
  a.zfill = static_cast<uint32_t>(o.zfill);
  const uint32_t nframes = static_cast<uint32_t>(getnumframes(n, a.lframe, 0));

  std::vector<double> f0;
  bool ok = true;
  try {
    if (o.f0load != 0 && !loadtrack(names.f0, nframes, o, f0)) return false;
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
    if (analysewaveform(x.data(), n, kFs, a, nframes, f0.data(), !tracked,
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
  if (searchdoubleparam(count, region, "alpha", o.alpha) != 0) o.alpha = 0.42;
  if (searchintparam(count, region, "lframe", o.lframe) != 0) o.lframe = 80;
  if (searchintparam(count, region, "ccord", o.ccord) != 0) o.ccord = 39;
  if (searchintparam(count, region, "f0load", o.f0load) != 0) o.f0load = 0;
  if (searchintparam(count, region, "ccmeth", o.ccmeth) != 0) o.ccmeth = 1;
  if (searchintparam(count, region, "f0acc", o.f0acc) != 0) o.f0acc = 0;
  if (searchintparam(count, region, "htsscale", o.htsscale) != 0) o.htsscale = 1;
  if (searchintparam(count, region, "zfill", o.zfill) != 0) o.zfill = 160;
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
