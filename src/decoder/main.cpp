// zubdecoder: log-f0, warped cepstrum and (optionally) maximum voiced frequency streams in;
// a mono 16 kHz 16-bit WAV file out. See plothelp for the command line.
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
#include "decoder.h"
#include "fdoubleio.h"
#include "paramread.h"
#include "pitchanalysis.h"
#include "vocoder.h"
#include "wavm1616io.h"

using namespace zub;
using cli::message;

namespace {

constexpr uint32_t kMaxOrder = 2000;  // as the analysis program allows

// The streams' rate (and the output's): frame shift and warping constant follow it unless
// given, as they do in the analysis.
struct Options {
  int fs = 16000, wavnorm = 0, htsscale = 1, wavfloat = 0;
  std::optional<int> lframe;
  std::optional<double> alpha;
  double fpitch = 1, fvpitch = 1, fdur = 1, fwarp = 0, floud = 0, fpfilt = 0, fdrc = 0;
  std::optional<std::string> indlist;
};

// Every option the program looks up, for naming a misspelt or badly valued word.
constexpr ParamName kOptionNames[] = {
    {"lframe", ParamKind::integer},  {"alpha", ParamKind::real},       {"fpitch", ParamKind::real},
    {"fvpitch", ParamKind::real},    {"fdur", ParamKind::real},        {"fwarp", ParamKind::real},
    {"floud", ParamKind::real},      {"fpfilt", ParamKind::real},      {"fdrc", ParamKind::real},
    {"wavnorm", ParamKind::integer}, {"htsscale", ParamKind::integer}, {"indlist", ParamKind::text},
    {"fs", ParamKind::integer},      {"wavfloat", ParamKind::integer},
};

struct Names {
  std::string f0, cc, fv, out;
  bool hasfv = false;
};

// One set of files. Returns false when the set failed (the message is printed); the batch
// goes on either way.
bool synthesise(const Names& names, const synthesisplan& plan, const Options& o) {
  const double fs = o.fs;
  const uint32_t shift = plan.shift;
  std::vector<double> f0, cc, fv;
  const uint32_t nframes = fdoubleread(names.f0, f0);
  if (nframes == 0) {
    message("Error: could not open %s.\n", names.f0.c_str());
    return false;
  }
  const uint32_t ncc = fdoubleread(names.cc, cc);
  if (ncc == 0) {
    message("Error: could not open %s.\n", names.cc.c_str());
    return false;
  }
  const uint32_t per = ncc / nframes;
  if (per == 0 || static_cast<uint64_t>(per) * nframes != ncc) {
    message("Error: %s and %s have incompatible dimensions.\n", names.f0.c_str(), names.cc.c_str());
    return false;
  }
  const uint32_t ccord = per - 1;
  // The analysis writes at most order 2000; a larger order only comes from mismatched
  // files (an f0 stream of few frames beside a long cepstral stream) and would size the
  // synthesis matrices from the file alone.
  if (ccord > kMaxOrder) {
    message("Error: %s holds cepstra of order %u; at most %u are supported.\n", names.cc.c_str(),
            ccord, kMaxOrder);
    return false;
  }
  // Values no analysis writes would synthesise as noise, silence or overflow: refused with
  // the first frame that holds one, so that the stream can be mended.
  if (const uint32_t bad = findbadlogf0(f0.data(), nframes, fs); bad != nframes) {
    message(
        "Error: %s frame %u holds %g, which is not log-f0 (ln Hz up to ln %g, or -1e10 for "
        "unvoiced).\n",
        names.f0.c_str(), bad, f0[bad], fs / 2);
    return false;
  }
  if (const uint32_t bad = findbadcc(cc.data(), ncc); bad != ncc) {
    message("Error: %s frame %u holds %g as coefficient %u; cepstra lie within +-%g.\n",
            names.cc.c_str(), bad / per, cc[bad], bad % per, CC_STREAM_LIMIT);
    return false;
  }
  bool hasfv = false;
  if (names.hasfv) {
    const uint32_t nfv = fdoubleread(names.fv, fv);
    if (nfv == 0) {
      message("Warning: could not open %s.\n", names.fv.c_str());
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
  try {
    // 64 bits, so that a long stream at a long shift cannot wrap before the check, and
    // the check before the allocation of what could never be written.
    const uint64_t length = static_cast<uint64_t>(shift) * (nframes + 1ull) + 1;
    if (length > WAV_MAX_SAMPLES) {
      message("Error: %s would have %llu samples; a WAV file holds at most %u.\n",
              names.out.c_str(), static_cast<unsigned long long>(length), WAV_MAX_SAMPLES);
      return false;
    }
    const uint32_t nout = getwaveformlength(shift, nframes);
    std::vector<double> out(nout);
    if (synthesisewaveform(f0.data(), cc.data(), hasfv ? fv.data() : nullptr, nframes, ccord, fs,
                           shift, plan.alpha, plan.options, out.data(), nout) != 0)
      throw std::bad_alloc();
    f0 = cc = fv = std::vector<double>();
    if (o.wavnorm == 0 && o.wavfloat == 0) {
      if (const uint32_t clipped = wavcountclipped(out.data(), nout); clipped != 0)
        message(
            "Warning: %u of the %u samples of %s were clipped to full scale; --wavnorm=1 scales "
            "the output to fit.\n",
            clipped, nout, names.out.c_str());
    }
    const audioencoding encoding = o.wavfloat == 1 ? audioencoding::float32 : audioencoding::pcm16;
    if (audiowrite(names.out, out.data(), nout, fs, encoding, static_cast<uint8_t>(o.wavnorm)) ==
        0) {
      message("Error: could not create %s.\n", names.out.c_str());
      return false;
    }
  } catch (const std::bad_alloc&) {
    message("Error: not enough memory to synthesise %s.\n", names.out.c_str());
    return false;
  }
  return true;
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
  double real = 0;
  int whole = 0;
  if (searchintparam(count, region, "lframe", whole) == 0) o.lframe = whole;
  if (searchdoubleparam(count, region, "alpha", real) == 0) o.alpha = real;
  if (searchintparam(count, region, "fs", o.fs) != 0) o.fs = 16000;
  if (searchintparam(count, region, "wavfloat", o.wavfloat) != 0) o.wavfloat = 0;
  if (searchdoubleparam(count, region, "fpitch", o.fpitch) != 0) o.fpitch = 1.0;
  if (searchdoubleparam(count, region, "fvpitch", o.fvpitch) != 0) o.fvpitch = 1.0;
  if (searchdoubleparam(count, region, "fdur", o.fdur) != 0) o.fdur = 1.0;
  if (searchdoubleparam(count, region, "fwarp", o.fwarp) != 0) o.fwarp = 0.0;
  if (searchdoubleparam(count, region, "floud", o.floud) != 0) o.floud = 0.0;
  if (searchdoubleparam(count, region, "fpfilt", o.fpfilt) != 0) o.fpfilt = 0.0;
  if (searchdoubleparam(count, region, "fdrc", o.fdrc) != 0) o.fdrc = 0.0;
  if (searchintparam(count, region, "wavnorm", o.wavnorm) != 0) o.wavnorm = 0;
  if (searchintparam(count, region, "htsscale", o.htsscale) != 0) o.htsscale = 1;
  o.indlist = searchstringparam(count, region, "indlist");

  if (cli::checkcommandline(words, first, kOptionNames, o.indlist,
                            "filef0 filecc [filefv] fileout") != cli::kExitOk)
    return cli::kExitUsage;
  if (o.fs < AUDIO_MIN_RATE || o.fs > AUDIO_MAX_RATE) {
    message("Error: --fs must lie between 8000 and 48000 (Hz).\n");
    return cli::kExitUsage;
  }
  const ratedefaults d = defaultsforrate(o.fs);
  if (!o.lframe) o.lframe = static_cast<int>(d.lframe);
  if (!o.alpha) o.alpha = d.alpha;
  if (*o.lframe < 1) {
    message("Error: --lframe must be at least 1 sample.\n");
    return cli::kExitUsage;
  }
  if (!(*o.alpha > -1.0 && *o.alpha < 1.0)) {
    message("Error: --alpha must lie strictly between -1 and 1.\n");
    return cli::kExitUsage;
  }
  if (o.wavnorm != 0 && o.wavnorm != 1) {
    message("Error: --wavnorm must be 0 or 1.\n");
    return cli::kExitUsage;
  }
  if (o.htsscale != 0 && o.htsscale != 1) {
    message("Error: --htsscale must be 0 or 1.\n");
    return cli::kExitUsage;
  }
  if (o.wavfloat != 0 && o.wavfloat != 1) {
    message("Error: --wavfloat must be 0 or 1.\n");
    return cli::kExitUsage;
  }
  synthesisrequest request;
  request.lframe = static_cast<uint32_t>(*o.lframe);
  request.alpha = *o.alpha;
  request.fpitch = o.fpitch;
  request.fvpitch = o.fvpitch;
  request.fdur = o.fdur;
  request.fwarp = o.fwarp;
  request.floud = o.floud;
  request.fpfilt = o.fpfilt;
  request.fdrc = o.fdrc;
  request.htsscale = o.htsscale == 1;
  const synthesisplan plan = plansynthesis(request);
  for (const std::string& warning : plan.warnings) message("Warning: %s.\n", warning.c_str());
  if (plan.shift == 0) {
    message("Error: --lframe times --fdur must be at least 1 sample.\n");
    return cli::kExitUsage;
  }

  Names given;
  given.f0 = words[1];
  given.cc = words[2];
  given.hasfv = first == 5;
  given.fv = given.hasfv ? words[3] : std::string();
  given.out = words[first - 1];
  if (!o.indlist) return synthesise(given, plan, o) ? cli::kExitOk : cli::kExitFailed;
  int failed = 0;
  strnumforeach(*o.indlist, [&](uint32_t index) {
    // Each index rewrites the names as given, so that a field of '?' is found every time.
    Names names = given;
    bool fits = cli::numbername(names.f0, index) && cli::numbername(names.cc, index);
    if (fits && names.hasfv) fits = cli::numbername(names.fv, index);
    fits = fits && cli::numbername(names.out, index);
    std::printf("%s\n", names.out.c_str());
    if (!fits || !synthesise(names, plan, o)) ++failed;
  });
  if (failed != 0) message("Error: %d of the batch's files failed.\n", failed);
  return failed == 0 ? cli::kExitOk : cli::kExitFailed;
}
