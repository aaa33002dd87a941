// zubdecoder: log-f0, warped cepstrum and (optionally) maximum voiced frequency streams in;
// a mono WAV file out at the streams' rate (16-bit, or 32-bit float). Its options are the
// vocoder's option table (see plothelp); the work goes through the vocoder unit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "audiofile.h"
#include "cli.h"
#include "decoder.h"
#include "description.h"
#include "fdoubleio.h"
#include "paramread.h"
#include "vocoder.h"
#include "wavm1616io.h"

using namespace zub;
using cli::message;

namespace {

// Frames of cepstra read at a time: 4096 frames (20 s at 5 ms) of order 24 are 800 kB.
constexpr uint32_t kBlockFrames = 4096;

struct Names {
  std::string f0, cc, fv, out;
  bool hasfv = false;
};

// What the files of a run are synthesised with, and what the run has said so far.
struct Settings {
  const cli::options* given = nullptr;  // the command line
  bool wavnorm = false, wavfloat = false, align = false;
  bool warnedundescribed = false;   // the warning of streams without a description, once
  std::set<uint32_t> warnedshifts;  // frame shifts whose cut by --fdur has been said
  bool contradicted = false;        // an option contradicted a description: exit status 2
};

// The streams' parameters: from their description where there is one (an option given
// that contradicts it is an error naming both values), else from the options and the
// rate's defaults, with one warning a run that names what was assumed. False (message
// printed) when the description cannot be used.
// order: the cepstral order described, or -1 without a description; samples: the length
// of the signal analysed, 0 when not described.
bool streamparameters(const Names& names, uint32_t nframes, Settings& s, double& fs,
                      synthesisrequest& request, int64_t& order, uint32_t& samples) {
  order = -1;
  samples = 0;
  const cli::options& o = *s.given;
  analysisdescription d;
  std::string reason;
  const std::string path = descriptionpath(names.cc);
  const int found = readdescription(path, d, reason);
  if (found < 0) {
    message("Error: %s cannot be used: %s.\n", path.c_str(), reason.c_str());
    return false;
  }
  if (found == 0) {
    fs = o.get("fs");
    request = synthesisdefaults(fs);
    if (o.has("lframe")) request.lframe = static_cast<uint32_t>(o.get("lframe"));
    if (o.get("fperiod") > 0) {
      request.period = gridperiod(o.get("fperiod"), fs);
      request.lframe = gridlframe(request.period);
    }
    if (o.has("alpha")) request.alpha = o.get("alpha");
    request.htsscale = o.get("htsscale") != 0;
    if (!s.warnedundescribed && !o.has("fs")) {
      message(
          "Warning: %s has no description beside it (%s); its streams are taken as analysed at "
          "%g Hz, %g samples a frame, alpha %g; --fs=N states their rate.\n",
          names.cc.c_str(), path.c_str(), fs,
          request.period > 0 ? request.period : static_cast<double>(request.lframe), request.alpha);
      s.warnedundescribed = true;
    }
    return true;
  }
  const struct {
    const char* name;
    double recorded;
  } fields[] = {{"fs", d.fs},
                {"lframe", static_cast<double>(d.lframe)},
                {"fperiod", d.fperiod},
                {"alpha", d.alpha},
                {"htsscale", d.htsscale ? 1.0 : 0.0}};
  for (const auto& f : fields) {
    if (o.has(f.name) && o.get(f.name) != f.recorded) {
      message("Error: --%s=%g contradicts %s, which records %s=%g for these streams.\n", f.name,
              o.get(f.name), path.c_str(), f.name, f.recorded);
      s.contradicted = true;
      return false;
    }
  }
  if (d.frames != nframes) {
    message("Error: %s describes %u frames, but %s holds %u.\n", path.c_str(), d.frames,
            names.f0.c_str(), nframes);
    return false;
  }
  if (!rateusable(d.fs)) {
    message("Error: %s records a rate of %g Hz; the synthesis works at %g to %g Hz.\n",
            path.c_str(), d.fs, MIN_RATE, MAX_RATE);
    return false;
  }
  fs = d.fs;
  order = d.ccord;
  samples = d.samples;
  request = synthesisdefaults(fs);
  request.lframe = d.lframe;
  if (d.fperiod > 0) request.period = gridperiod(d.fperiod, fs);
  request.alpha = d.alpha;
  request.htsscale = d.htsscale;
  return true;
}

// One set of files. Returns false when the set failed (the message is printed); the batch
// goes on either way.
bool synthesise(const Names& names, Settings& o) {
  std::vector<double> f0, cc, fv;
  std::string reason;
  const uint32_t nframes = fdoubleread(names.f0, f0, &reason);
  if (nframes == 0) {
    message("Error: could not open %s.\nReason: %s.\n", names.f0.c_str(), reason.c_str());
    return false;
  }
  double fs = 0;
  synthesisrequest request;
  int64_t described = -1;
  uint32_t samples = 0;
  if (!streamparameters(names, nframes, o, fs, request, described, samples)) return false;
  const cli::options& given = *o.given;
  for (const optionrow& r : optiontable())
    if (r.factor.set && !r.decoder.empty()) r.factor.set(request, given.get(r.name));
  const synthesisplan plan = plansynthesis(request);
  // A cut shift is said once a run for each frame shift, not for every file of a batch.
  for (const zubwarning& w : plan.warnings)
    if (w.code != warningcode::shiftcut || o.warnedshifts.insert(request.lframe).second)
      cli::warn(w);
  if (plan.status != zubstatus::ok) {
    message("Error: --lframe times --fdur must be at least 1 sample.\n");
    return false;
  }
  const double shift = plan.shift;
  // The cepstra are checked, and synthesised where they can be, a block of frames at a
  // time, so that neither they nor the output need be held whole.
  fdoublereader ccfile;
  const uint32_t ncc = ccfile.open(names.cc, &reason);
  if (ncc == 0) {
    message("Error: could not open %s.\nReason: %s.\n", names.cc.c_str(), reason.c_str());
    return false;
  }
  const uint32_t per = ncc / nframes;
  if (per == 0 || static_cast<uint64_t>(per) * nframes != ncc) {
    message("Error: %s and %s have incompatible dimensions.\n", names.f0.c_str(), names.cc.c_str());
    return false;
  }
  const uint32_t ccord = per - 1;
  if (described >= 0 && described != ccord) {
    message("Error: %s describes cepstra of order %lld, but %s holds order %u.\n",
            descriptionpath(names.cc).c_str(), static_cast<long long>(described), names.cc.c_str(),
            ccord);
    return false;
  }
  // The analysis writes at most order 2000; a larger order only comes from mismatched
  // files (an f0 stream of few frames beside a long cepstral stream) and would size the
  // synthesis matrices from the file alone.
  if (ccord > MAX_CC_ORDER) {
    message("Error: %s holds cepstra of order %u; at most %u are supported.\n", names.cc.c_str(),
            ccord, MAX_CC_ORDER);
    return false;
  }
  // Values no analysis writes would synthesise as noise, silence or overflow: refused with
  // the first frame that holds one, so that the stream can be mended.
  if (const uint32_t bad = findbadlf0(f0.data(), nframes, fs); bad != nframes) {
    message(
        "Error: %s frame %u holds %g, which is not log-f0 (ln Hz up to ln %g, or -1e10 for "
        "unvoiced).\n",
        names.f0.c_str(), bad, f0[bad], fs / 2);
    return false;
  }
  try {
    cc.resize(static_cast<size_t>(std::min(nframes, kBlockFrames)) * per);
  } catch (const std::bad_alloc&) {
    message("Error: not enough memory to synthesise %s.\n", names.out.c_str());
    return false;
  }
  for (uint32_t frame = 0; frame < nframes;) {
    const uint32_t frames = std::min(nframes - frame, kBlockFrames);
    if (ccfile.read(cc.data(), frames * per) != frames * per) {
      message("Error: could not read %s.\n", names.cc.c_str());
      return false;
    }
    if (const uint32_t bad = findbadcc(cc.data(), frames * per); bad != frames * per) {
      message("Error: %s frame %u holds %g as coefficient %u; cepstra lie within +-%g.\n",
              names.cc.c_str(), frame + bad / per, cc[bad], bad % per, CC_STREAM_LIMIT);
      return false;
    }
    frame += frames;
  }
  bool hasfv = false;
  if (names.hasfv) {
    const uint32_t nfv = fdoubleread(names.fv, fv, &reason);
    if (nfv == 0) {
      message("Warning: could not open %s.\nReason: %s.\n", names.fv.c_str(), reason.c_str());
    } else if (nfv < nframes) {
      message("Warning: %s and %s have incompatible dimensions.\n", names.f0.c_str(),
              names.fv.c_str());
      fv = std::vector<double>();
    } else if (const uint32_t bad = findbadfv(fv.data(), nframes, fs); bad != nframes) {
      message("Error: %s frame %u holds %g, which is not a frequency from 0 to %g Hz.\n",
              names.fv.c_str(), bad, fv[bad], fs / 2);
      return false;
    } else {
      hasfv = true;
    }
  }
  // 64 bits, so that a long stream at a long shift cannot wrap before the check, and the
  // check before the allocation of what could never be written.
  const uint64_t length = outputlength64(shift, nframes);
  if (length > WAV_MAX_SAMPLES) {
    message("Error: %s would have %llu samples; a WAV file holds at most %u.\n",
            names.out.c_str(), static_cast<unsigned long long>(length), WAV_MAX_SAMPLES);
    return false;
  }
  const uint32_t nout = outputlength(shift, nframes);
  // What is written: the whole output, or its aligned part.
  const double period = request.period > 0 ? request.period : request.lframe;
  const outputspan span = o.align ? alignedspan(period, shift, nframes, samples)
                                  : outputspan{0, nout};
  const audioencoding encoding = o.wavfloat ? audioencoding::float32 : audioencoding::pcm16;
  // Frame by frame, in memory that does not grow with the length, unless a step reads the
  // whole utterance: normalising the output, the pitch range about its mean, the range
  // compression after its loudest frame, the level without a voicing stream.
  const bool streamed = hasfv && !o.wavnorm && plan.options.fvpitch == 1.0 &&
                        plan.options.fdrc == 0.0 && plan.options.analysedlf0 == nullptr;
  uint32_t clipped = 0;
  // A set of one: a signal during the write removes the temporary file.
  cli::signalcleanup cleanup;
  replacementset set(cli::signalcleanup::hold);
  uint32_t written = 0;
  try {
    if (!ccfile.rewind()) {
      message("Error: could not read %s.\n", names.cc.c_str());
      return false;
    }
    if (streamed) {
      synthesisstream stream;
      zubstatus status = stream.open(fs, ccord, shift, plan.alpha, plan.options);
      fdoubleframes cepstra(ccfile, nframes, per, kBlockFrames);
      const auto frame = [&](uint32_t t, double& lf0, const double*& c, double& v) {
        lf0 = f0[t], v = fv[t];
        return (c = cepstra.next()) != nullptr;
      };
      zubstatus pushed = zubstatus::ok;
      const auto pull = stream.pull(nframes, span.first, span.length, frame, pushed);
      const auto next = [&](std::vector<double>& out) {
        const bool more = pull(out);
        if (!o.wavfloat) clipped += wavcountclipped(out.data(), static_cast<uint32_t>(out.size()));
        return more;
      };
      written = status == zubstatus::ok
                    ? audiowriteblocks(names.out, span.length, fs, encoding, next, &set)
                    : 0;
      if (status == zubstatus::ok) status = pushed;
      if (status != zubstatus::ok) {
        if (status == zubstatus::outofmemory) throw std::bad_alloc();
        cli::statuserror("synthesise", names.out, status);
        return false;
      }
    } else {
      cc.resize(ncc);
      if (ccfile.read(cc.data(), ncc) != ncc) {
        message("Error: could not read %s.\n", names.cc.c_str());
        return false;
      }
      std::vector<double> out(nout);
      if (const zubstatus s =
              synthesisewaveform(f0.data(), cc.data(), hasfv ? fv.data() : nullptr, nframes,
                                 ccord, fs, shift, plan.alpha, plan.options, out.data(), nout);
          s != zubstatus::ok) {
        if (s == zubstatus::outofmemory) throw std::bad_alloc();
        cli::statuserror("synthesise", names.out, s);
        return false;
      }
      f0 = cc = fv = std::vector<double>();
      double* kept = out.data() + span.first;
      if (!o.wavnorm && !o.wavfloat) clipped = wavcountclipped(kept, span.length);
      written = audiowrite(names.out, kept, span.length, fs, encoding, o.wavnorm ? 1 : 0, &set);
    }
  } catch (const std::bad_alloc&) {
    message("Error: not enough memory to synthesise %s.\n", names.out.c_str());
    return false;
  }
  if (written == 0 || cleanup.held([&set] { return set.commit(); }) != 0) {
    message("Error: could not create %s.\n", names.out.c_str());
    return false;
  }
  if (clipped != 0)
    message(
        "Warning: %u of the %u samples of %s were clipped to full scale; --wavnorm=1 scales "
        "the output to fit.\n",
        clipped, span.length, names.out.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  if (argc == 1 || cli::wantshelp(words)) {
    plothelp(words[0]);
    return cli::kExitOk;
  }
  if (cli::printedversion(words, "zubdecoder")) return cli::kExitOk;
  const size_t first = getparamregion(words);
  cli::options o;
  if (cli::readoptions(words, first, programkind::decoder, "filef0 filecc [filefv] fileout", o) != cli::kExitOk)
    return cli::kExitUsage;
  Settings settings;
  settings.given = &o;
  settings.wavnorm = o.get("wavnorm") != 0;
  settings.wavfloat = o.get("wavfloat") != 0;
  settings.align = o.get("align") != 0;
  // A frame shift given with a factor that leaves no whole sample is a mistake of the
  // command line whatever the streams (a shift from a description is checked per set).
  synthesisrequest given = synthesisdefaults(o.get("fs"));
  given.lframe = static_cast<uint32_t>(o.get("lframe"));
  given.fdur = o.get("fdur");
  if (o.has("lframe") && plansynthesis(given).status != zubstatus::ok) {
    message("Error: --lframe times --fdur must be at least 1 sample.\n");
    return cli::kExitUsage;
  }

  // filef0 filecc [filefv] fileout; the output's name is printed in a batch.
  const int status = cli::runsets(o.indlist, {words.begin() + 1, words.begin() + first}, first - 2,
                                  [&](const std::vector<std::string>& w) {
                                    Names names;
                                    names.f0 = w[0];
                                    names.cc = w[1];
                                    names.hasfv = w.size() == 4;
                                    names.fv = names.hasfv ? w[2] : std::string();
                                    names.out = w.back();
                                    // After a contradiction the run stops short: exit status 2.
                                    return !settings.contradicted && synthesise(names, settings);
                                  });
  return settings.contradicted ? cli::kExitUsage : status;
}
