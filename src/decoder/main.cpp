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

#include "ccanalysis.h"
#include "decoder.h"
#include "fdoubleio.h"
#include "paramread.h"
#include "pitchanalysis.h"
#include "wavm1616io.h"

using namespace zub;

namespace {

constexpr double kFs = 16000.0;
constexpr uint32_t kMaxOrder = 2000;  // as the analysis program allows

struct Options {
  int lframe = 80, wavnorm = 0, htsscale = 1;
  double alpha = 0.42, fpitch = 1, fvpitch = 1, fdur = 1, fwarp = 0, floud = 0, fpfilt = 0,
         fdrc = 0;
  std::optional<std::string> indlist;
};

// Factors that differ from their neutral value are clamped into their range.
void clamp(double& v, double neutral, double lo, double hi) {
  if (v == neutral) return;
  if (v <= lo)
    v = lo;
  else if (v >= hi)
    v = hi;
}

struct Names {
  std::string f0, cc, fv, out;
  bool hasfv = false;
};

void synthesise(const Names& names, const Options& o, uint32_t shift, double alpha) {
  std::vector<double> f0, cc, fv;
  const uint32_t nframes = fdoubleread(names.f0, f0);
  if (nframes == 0) {
    std::printf("Error: could not open %s.\n", names.f0.c_str());
    return;
  }
  const uint32_t ncc = fdoubleread(names.cc, cc);
  if (ncc == 0) {
    std::printf("Error: could not open %s.\n", names.cc.c_str());
    return;
  }
  const uint32_t per = ncc / nframes;
  if (per == 0 || static_cast<uint64_t>(per) * nframes != ncc) {
    std::printf("Error: %s and %s have incompatible dimensions.\n", names.f0.c_str(),
                names.cc.c_str());
    return;
  }
  const uint32_t ccord = per - 1;
  // The analysis writes at most order 2000; a larger order only comes from mismatched
  // files (an f0 stream of few frames beside a long cepstral stream) and would size the
  // synthesis matrices from the file alone.
  if (ccord > kMaxOrder) {
    std::printf("Error: %s holds cepstra of order %u; at most %u are supported.\n", names.cc.c_str(), ccord,
                kMaxOrder);
    return;
  }
  if (o.htsscale == 1) invhtsadapteradhoc(cc.data(), ccord, nframes);
  bool hasfv = false;
  if (names.hasfv) {
    const uint32_t nfv = fdoubleread(names.fv, fv);
    if (nfv == 0) {
      std::printf("Warning: could not open %s.\n", names.fv.c_str());
    } else if (nfv < nframes) {
      std::printf("Warning: %s and %s have incompatible dimensions.\n", names.f0.c_str(),
                  names.fv.c_str());
      fv = std::vector<double>();
    } else {
      hasfv = true;
    }
  }
  try {
    const uint32_t nout = getwaveformlength(shift, nframes);
    if (static_cast<uint64_t>(shift) * (nframes + 1ull) + 1 > 0xffffffffull) throw std::bad_alloc();
    std::vector<double> out(nout);
    if (o.fpitch != 1.0) shiftlogpitch(nframes, f0.data(), std::log(o.fpitch));
    if (o.fvpitch != 1.0) scalelogpitchrange(nframes, f0.data(), o.fvpitch);
    if (o.fdrc != 0.0) applycdrc16k042(cc.data(), ccord, nframes, o.fdrc);
    if (o.fpfilt != 0.0) applycpostfilt16k042(cc.data(), ccord, nframes, o.fpfilt, nullptr);
    if (o.floud != 0.0) applycloudfilt16k042(cc.data(), ccord, nframes, o.floud);
    logf02f0(nframes, f0.data());
    cc2waveform(out.data(), nout, kFs, shift, nframes, f0.data(), hasfv ? fv.data() : nullptr,
                ccord, cc.data(), alpha);
    f0 = cc = fv = std::vector<double>();
    if (wavwritem1616(names.out, out.data(), nout,
                      static_cast<uint8_t>(static_cast<int8_t>(o.wavnorm)), 0) == 0)
      std::printf("Error: could not create %s.\n", names.out.c_str());
  } catch (const std::bad_alloc&) {
    std::printf("Error: not enough memory to synthesise %s.\n", names.out.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  if (argc == 1) {
    plothelp(words[0]);
    return 0;
  }
  if (argc < 4) {
    argcerror(words[0]);
    return -1;
  }
  const size_t first = getparamregion(words);
  const int count = static_cast<int>(words.size() - first);
  std::span<std::string> region(words.data() + first, words.size() - first);

  Options o;
  if (searchintparam(count, region, "lframe", o.lframe) != 0) o.lframe = 80;
  if (searchdoubleparam(count, region, "alpha", o.alpha) != 0) o.alpha = 0.42;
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

  if (o.indlist && strnumdiagnose(*o.indlist) != 0) {
    std::printf("Error: bad formatted indlist.\n");
    return -1;
  }
  if (unreadparams(count, region) || (first != 4 && first != 5)) {
    argcerror(words[0]);
    return -1;
  }
  // A factor that is not a number cannot be clamped into a range; it is refused like a
  // value that does not parse. So are a frame shift and a warping constant that cannot
  // describe a synthesis.
  for (double v : {o.alpha, o.fpitch, o.fvpitch, o.fdur, o.fwarp, o.floud, o.fpfilt, o.fdrc}) {
    if (std::isnan(v)) {
      std::printf("Error: option values must be numbers.\n");
      return -1;
    }
  }
  if (o.lframe < 1) {
    std::printf("Error: --lframe must be at least 1 sample.\n");
    return -1;
  }
  if (!(o.alpha > -1.0 && o.alpha < 1.0)) {
    std::printf("Error: --alpha must lie strictly between -1 and 1.\n");
    return -1;
  }
  if (o.alpha != 0.42 && (o.floud != 0.0 || o.fpfilt != 0.0 || o.fdrc != 0.0)) {
    o.floud = o.fpfilt = o.fdrc = 0.0;
    std::printf("Warning: floud, fpfilt and fdrc not applicable for this alpha.\n");
  }
  clamp(o.fdur, 1.0, 0.25, 4.0);
  clamp(o.fpitch, 1.0, 0.25, 4.0);
  clamp(o.fvpitch, 1.0, 0.0, 4.0);
  clamp(o.fwarp, 0.0, -0.99, 0.99);
  clamp(o.floud, 0.0, -4.0, 4.0);
  clamp(o.fpfilt, 0.0, 0.0, 1.0);
  clamp(o.fdrc, 0.0, 0.0, 1.0);
  uint32_t shift = static_cast<uint32_t>(o.lframe);
  if (o.fdur != 1.0) shift = static_cast<uint32_t>(std::trunc(o.lframe * o.fdur));
  if (shift == 0) {
    std::printf("Error: --lframe times --fdur must be at least 1 sample.\n");
    return -1;
  }
  double alpha = o.alpha;
  if (o.fwarp != 0.0) alpha = (o.alpha - o.fwarp) / (1.0 - o.alpha * o.fwarp);

  Names names;
  names.f0 = words[1];
  names.cc = words[2];
  names.hasfv = first == 5;
  names.fv = names.hasfv ? words[3] : std::string();
  names.out = words[first - 1];
  if (!o.indlist) {
    synthesise(names, o, shift, alpha);
    return 0;
  }
  strnumforeach(*o.indlist, [&](uint32_t index) {
    const int i = static_cast<int>(index);
    replacefileindex(names.f0, i);
    replacefileindex(names.cc, i);
    if (names.hasfv) replacefileindex(names.fv, i);
    replacefileindex(names.out, i);
    std::printf("%s\n", names.out.c_str());
    synthesise(names, o, shift, alpha);
  });
  return 0;
}
