// zubcoder: audio in; log-f0, warped cepstrum and (optionally) maximum voiced frequency
// streams out, one frame every lframe samples. Its options are the vocoder's option table
// (see plothelp); the work goes through the vocoder unit.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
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

// The options at rate fs: the rate's defaults, and over them what was given.
analysisoptions optionsat(const cli::options& o, double fs) {
  analysisoptions a = analysisdefaults(fs);
  for (const optionrow& r : optiontable())
    if (r.analysis.set && o.has(r.name)) r.analysis.set(a, o.get(r.name));
  // On a time-exact grid lframe is the period rounded, which readers that know no grid use.
  if (a.fperiod > 0) a.lframe = gridlframe(frameperiod(a, fs));
  return a;
}

// The description of an analysis, what a reader needs beside the headerless streams.
// n: the samples analysed (at fs); duration: the input's, in s.
analysisdescription describe(const Names& names, const cli::options& o, const analysisoptions& a,
                             double fs, uint32_t nframes, uint32_t n, const audioinfo& info,
                             double duration) {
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
  for (const optionrow& r : optiontable())
    if (r.described && !r.coder.empty())
      d.options[std::string(r.name)] = r.analysis.get ? r.analysis.get(a) : o.get(r.name);
  return d;
}

// The last of a set: the voicing stream, the description (unless a stream failed) and the
// commit that replaces the old files with the new ones. ok: whether the set is whole so
// far; returns whether it is written.
// fv is narrowed in place as it is written.
bool completeset(const Names& names, const cli::options& o, const analysisdescription& d,
                 std::vector<double>& fv, replacementset& set, cli::signalcleanup& cleanup,
                 bool ok) {
  if (names.hasfv &&
      fdoublewrite(names.fv, fv.data(), static_cast<uint32_t>(fv.size()), 0, &set) == 0) {
    message("Error: could not create %s.\n", names.fv.c_str());
    ok = false;
  }
  // What a reader needs beside the headerless streams.
  if (ok && o.get("describe") != 0 && describable(names.cc)) {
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
  return ok;
}


// Frames of cepstra written at a time by the analysis as the samples come.
constexpr size_t kWriteFrames = 4096;

// The analysis of a file read twice, a block at a time, in memory that does not grow with
// its length but for the log-f0 and voicing streams (16 bytes a frame): the first reading
// checks the samples and measures what the pitch tracker weighs each frame against (the
// loudness reference, and the cross-correlation tracker's white floor), the second
// analyses as the samples come, the cepstra written as their frames are final. The
// streams are the batch analysis's, byte for byte; a resampled file is resampled as it is
// read, a loaded track followed. For timing the caller analyses in batch. Returns kDone,
// kFailed after a message, or kWhole where the path search gave a frame before its paths
// met (a frame shift of a few samples at a high rate), or the cross-correlation tracker
// judged a voiced run before it ended: such a frame may differ from the batch's, so nothing is
// written, fillrng is as it was, and the caller analyses the file whole, within
// --maxdur; a longer file keeps the streams as they came, with a warning.
enum streamed { kDone, kFailed, kWhole };
streamed analysestreamed(const Names& names, const cli::options& o, const audioinfo& probed,
                         randstate& fillrng) {
  const double own = probed.fs;  // the file's rate; fs: the analysis's, resampled to
  const double fs = o.get("fs") != 0 ? o.get("fs") : own;
  const analysisoptions a = optionsat(o, fs);
  const uint32_t channel = static_cast<uint32_t>(o.get("channel"));
  audioinfo info;
  std::string reason;
  analysispeak peak;
  if (const zubstatus s = peak.open(fs, a, fillrng); s != zubstatus::ok) {
    if (s == zubstatus::outofmemory) throw std::bad_alloc();
    return cli::statuserror("analyse", names.in, s), kFailed;
  }
  // A resampled file is resampled as it is read, to the length its header announces; one
  // that cannot be (another length than announced) goes to the batch path, which
  // resamples what it holds or names what is wrong.
  const double resampled = fs == own ? 0.0 : fs;
  zubstatus peaked = zubstatus::ok;
  const uint32_t n = audioreadblocksat(names.in, channel, resampled, info, reason,
                                       [&](const double* x, size_t count) {
                                         return (peaked = peak.push(x, count)) == zubstatus::ok;
                                       });
  if (peaked != zubstatus::ok) {
    if (peaked == zubstatus::outofmemory) throw std::bad_alloc();
    return cli::statuserror("analyse", names.in, peaked), kFailed;
  }
  if (n == 0 && resampled != 0) return kWhole;
  if (n == 0) {
    message("Error: could not open %s.\n", names.in.c_str());
    message("Reason: %s.\n", reason.c_str());
    return kFailed;
  }
  if (info.fs != own) {
    message("Error: %s changed while it was read.\n", names.in.c_str());
    return kFailed;
  }
  if (info.announced > n)
    message("Warning: %s is cut short: %u of the %llu samples its header announces are there.\n",
            names.in.c_str(), n, static_cast<unsigned long long>(info.announced));
  // The samples analysed: n, or resampled, round(n fs/own).
  const auto m = static_cast<uint32_t>(fs == own ? n : resampledlength(n, own, fs));
  const double period = frameperiod(a, fs);
  const uint32_t nframes = framecount(m, period);
  analysisstream stream;
  zubdiagnosis why;
  if (const zubstatus s = stream.open(fs, a, static_cast<uint32_t>(o.get("lookahead")), peak.finish(),
                                      fillrng, false, &why);
      s != zubstatus::ok) {
    if (s == zubstatus::outofmemory) throw std::bad_alloc();
    return cli::statuserror("analyse", names.in, why), kFailed;
  }
  // Without a voicing stream the refinement takes 4500 Hz in every frame, as the batch.
  if (!names.hasfv && stream.novoicing() != zubstatus::ok) throw std::bad_alloc();
  // A loaded track (--f0load) in place of the tracker's, read as the batch reads it.
  const bool loaded = o.get("f0load") != 0;
  if (loaded) {
    std::vector<double> track;
    if (!loadtrack(names.f0, nframes, period, fs, track)) return kFailed;
    logf0tohz(nframes, track.data());
    if (stream.follow(std::move(track)) != zubstatus::ok) throw std::bad_alloc();
  }

  std::vector<double> f0, fv;
  f0.reserve(nframes);
  if (names.hasfv) fv.reserve(nframes);
  zubstatus status = zubstatus::ok;
  bool ok = true;
  cli::signalcleanup cleanup;
  replacementset set(cli::signalcleanup::hold);
  // The cepstra go to their file as the frames come: the second reading runs inside its
  // write. Where the file cannot be written, the analysis runs all the same, so that every
  // stream that cannot be written is named, as the batch analysis names them.
  std::FILE* sink = nullptr;
  bool writefailed = false;
  std::vector<unsigned char> bytes;
  const auto take = [&](analysisframes& frames) {
    for (size_t k = 0; k < frames.f0.size(); ++k) {
      f0.push_back(frames.f0[k]);
      if (names.hasfv) fv.push_back(frames.fv[k]);
    }
    if (sink && !writefailed && !fdoubleappend(sink, frames.cc.data(), frames.cc.size(), bytes))
      writefailed = true;
    frames.clear();
  };
  uint32_t got = 0;
  uint64_t pushed = 0;  // samples of the second reading, as analysed
  const auto analyseall = [&]() {
    status = stream.run(
        [&](const analysisstream::blockvisit& visit) {
          got = audioreadblocksat(names.in, channel, resampled, info, reason, visit);
        },
        take, pushed);
    return got == n && pushed == m && status == zubstatus::ok;
  };
  bool analysed = false;
  const int written = writefilewhilemaking(names.cc, [&](std::FILE* f) {
    sink = f;
    analysed = analyseall();
    sink = nullptr;
    return analysed && !writefailed;
  }, &set);
  if (!analysed) {
    if (status == zubstatus::outofmemory)
      throw std::bad_alloc();
    else if (got == n && pushed == m)
      cli::statuserror("analyse", names.in, status);
    else
      message("Error: %s changed while it was read.\n", names.in.c_str());
    return kFailed;
  }
  if (const uint32_t forced = stream.forced(); forced != 0) {
    if (n <= o.get("maxdur") * own) {
      set.abandon();
      return kWhole;
    }
    message("Warning: %u frames of %s were given by the bounded look-ahead of the pitch "
            "search; a shorter frame shift's look-ahead is shorter in time.\n",
            forced, names.in.c_str());
  }
  if (stream.filled()) message("Warning: zeros in %s have been filled with noise.\n", names.in.c_str());
  fillrng = stream.fillrng();
  // A loaded track stands as it is unless the refinement changed it.
  hztologf0(nframes, f0.data());
  if ((!loaded || a.f0acc != 0) &&
      (f0.size() != nframes || fdoublewrite(names.f0, f0.data(), nframes, 0, &set) == 0)) {
    message("Error: could not create %s.\n", names.f0.c_str());
    ok = false;
  }
  if (written != 0) {  // said after the log-f0 stream's, as the batch writes them in turn
    message("Error: could not create %s.\n", names.cc.c_str());
    ok = false;
  }
  return completeset(names, o, describe(names, o, a, fs, nframes, m, info, n / own), fv,
                     set, cleanup, ok)
             ? kDone
             : kFailed;
}

// One set of files, as the analysis steps go. Returns false when any step failed (the
// message is printed); the batch goes on either way. fillrng carries the fill noise from
// file to file, as one generator that is never seeded would.
bool analyse(const Names& names, const cli::options& o, int& cctimeit, randstate& fillrng) {
  std::vector<double> x;
  audioinfo info;
  std::string reason;
  // As the samples come, where no step reads the whole signal and the file is long: the
  // rate and length from the first block (a file that cannot be read is reported by the
  // batch reading below). A short file is analysed whole, which reads it once.
  // A file read three times: a regular file, not a pipe or device read once.
  struct stat st {};
  if (cctimeit == 0 && stat(names.in.c_str(), &st) == 0 &&
      S_ISREG(st.st_mode)) {
    audioinfo probed;
    std::string why;
    audioreadblocks(names.in, static_cast<uint32_t>(o.get("channel")), probed, why, 0,
                    [](const double*, size_t) { return false; });
    const double fs = o.get("fs") != 0 ? o.get("fs") : probed.fs;
    const bool isshort =
        probed.announced > 0 && probed.announced <= STREAMED_SECONDS * probed.fs;
    // Resampled as it is read only from a rate the analysis itself takes: a header that
    // claims 1 Hz, say, would make hours of a few samples.
    if (probed.fs > 0 && !isshort && rateusable(fs) && rateusable(probed.fs) &&
        o.get("f0max") <= fs / 2) {
      try {
        if (const streamed done = analysestreamed(names, o, probed, fillrng); done != kWhole)
          return done == kDone;
      } catch (const std::bad_alloc&) {
        message("Error: not enough memory to analyse %s.\n", names.in.c_str());
        return false;
      }
    }
  }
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
  const double duration = n / info.fs;  // s, before any resampling
  // The analysis rate: the file's own, or the one asked for, resampled to.
  const double fs = o.get("fs") != 0 ? o.get("fs") : info.fs;
  if (!rateusable(fs)) {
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
  const analysisoptions a = optionsat(o, fs);
  const double period = frameperiod(a, fs);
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
    const std::time_t start = std::time(nullptr);
    zubdiagnosis why;
    if (const zubstatus s = analysewaveform(x.data(), n, fs, a, nframes, f0.data(), !tracked,
                                            names.hasfv ? fv.data() : nullptr, cc.data(), fillrng,
                                            &filled, nullptr, &why);
        s != zubstatus::ok) {
      if (s == zubstatus::outofmemory) throw std::bad_alloc();
      cli::statuserror("analyse", names.in, why);
      return false;
    }
    // The cepstral analysis again, cctimeit - 1 times, on the filled signal and the final
    // track it was made from: the same cepstra, each pass timed with the rest.
    if (cctimeit > 1) {
      std::vector<double> again(cc.size());
      for (int r = 1; r < cctimeit; ++r)
        if (const zubstatus s = cepstrumstage(x.data(), n, fs, frameperiod(a, fs), nframes,
                                              f0.data(), a.ccord, a.ccmeth, a.alpha, again.data());
            s != zubstatus::ok)
          throw std::bad_alloc();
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
    replacementset set(cli::signalcleanup::hold);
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
    ok = completeset(names, o, describe(names, o, a, fs, nframes, n, info, duration), fv, set,
                     cleanup, ok);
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
  if (cli::readoptions(words, first, programkind::coder, "filein filef0 filecc [filefv]", o) != cli::kExitOk)
    return cli::kExitUsage;
  if (!(o.get("f0min") < o.get("f0max"))) {
    message("Error: --f0min and --f0max must %s.\n", findoption("f0min", programkind::coder)->rule.data());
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
