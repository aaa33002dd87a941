// zubcoder: WAV in; log-f0, warped cepstrum and (optionally) maximum voiced frequency
// streams out, one frame every lframe samples. See plothelp for the command line.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ccanalysis.h"
#include "coder.h"
#include "fdoubleio.h"
#include "fvanalysis.h"
#include "harmonicanalysis.h"
#include "paramread.h"
#include "pitchanalysis.h"
#include "wavm1616io.h"

using namespace zub;

namespace {

constexpr double kFs = 16000.0;

struct Options {
  double f0min = 60, f0max = 500, alpha = 0.42;
  int lframe = 80, ccord = 39, f0load = 0, ccmeth = 1, f0acc = 0, htsscale = 1, zfill = 160,
      cctimeit = 0;
  std::optional<std::string> indlist;
};

// Values the analysis cannot work with are refused up front with a message saying which,
// rather than left to allocate absurd buffers or divide by zero. Returns false after
// printing the message.
bool checkvalues(const Options& o) {
  if (o.lframe < 1) {
    std::printf("Error: --lframe must be at least 1 sample.\n");
    return false;
  }
  if (o.ccord < 0 || o.ccord > 2000) {
    std::printf("Error: --ccord must lie between 0 and 2000.\n");
    return false;
  }
  if (!(o.f0min >= 20.0 && o.f0min < o.f0max && o.f0max <= kFs / 2)) {
    std::printf("Error: --f0min and --f0max must satisfy 20 <= f0min < f0max <= 8000 (Hz).\n");
    return false;
  }
  if (!(o.alpha > -1.0 && o.alpha < 1.0)) {
    std::printf("Error: --alpha must lie strictly between -1 and 1.\n");
    return false;
  }
  return true;
}

struct Names {
  std::string in, f0, cc, fv;
  bool hasfv = false;
};

// One set of files, as the analysis steps go; errors are reported and the batch goes on.
void analyse(const Names& names, const Options& o, int& cctimeit) {
  std::vector<double> x;
  const uint32_t n = wavreadm1616(names.in, x);
  if (n == 0) {
    std::printf("Error: could not open %s.\n", names.in.c_str());
    return;
  }
  const uint32_t lframe = static_cast<uint32_t>(o.lframe);
  const uint32_t ccord = static_cast<uint32_t>(o.ccord);
  if (o.zfill != 0 && fillzeros(x.data(), n, static_cast<uint32_t>(o.zfill)) == 1)
    std::printf("Warning: zeros in %s have been filled with noise.\n", names.in.c_str());
  uint32_t nframes = static_cast<uint32_t>(getnumframes(n, lframe, 0));

  std::vector<double> f0;
  uint32_t loaded = 0;
  if (o.f0load != 0) loaded = fdoubleread(names.f0, f0);
  try {
    if (o.f0load == 0 || loaded == 0) {
      f0.assign(nframes, 0.0);
      getpitch(x.data(), n, kFs, lframe, 0, nframes, o.f0min, o.f0max, f0.data());
    } else {
      if (loaded < nframes) {
        nframes = loaded;
      } else if (loaded > nframes) {
        loaded = 0;  // more values than frames: the stream is rewritten with nframes values
      }
      logf02f0(nframes, f0.data());
    }
    std::vector<double> fv;
    if (names.hasfv) {
      fv.assign(nframes, 0.0);
      getfvoicing(x.data(), n, kFs, lframe, 0, nframes, f0.data(), fv.data());
    }
    if (o.f0acc != 0) {
      const uint32_t iterations = std::min(static_cast<uint32_t>(o.f0acc), 5u);
      refinepitch(x.data(), n, kFs, lframe, 0, nframes, o.f0min, o.f0max, iterations, f0.data(),
                  names.hasfv ? fv.data() : nullptr);
    }
    std::vector<double> cc(getccsize(nframes, ccord));
    const uint8_t method = static_cast<uint8_t>(o.ccmeth & 0xff);
    if (cctimeit <= 0) {
      waveform2cc(x.data(), n, kFs, lframe, 0, nframes, f0.data(), ccord, cc.data(), o.alpha,
                  method);
    } else {
      const std::time_t start = std::time(nullptr);
      while (cctimeit > 0) {
        waveform2cc(x.data(), n, kFs, lframe, 0, nframes, f0.data(), ccord, cc.data(), o.alpha,
                    method);
        --cctimeit;
      }
      std::printf("Time: %d\n", static_cast<int>(std::time(nullptr) - start));
    }
    if (o.htsscale == 1) htsadapteradhoc(cc.data(), ccord, nframes);
    x = std::vector<double>();

    if (o.f0load == 0 || loaded == 0 || o.f0acc != 0) {
      f02logf0(nframes, f0.data());
      if (fdoublewrite(names.f0, f0.data(), nframes, 0) == 0)
        std::printf("Error: could not create %s.\n", names.f0.c_str());
    }
    f0 = std::vector<double>();
    if (fdoublewrite(names.cc, cc.data(), static_cast<uint32_t>(cc.size()), 0) == 0)
      std::printf("Error: could not create %s.\n", names.cc.c_str());
    if (names.hasfv && fdoublewrite(names.fv, fv.data(), nframes, 0) == 0)
      std::printf("Error: could not create %s.\n", names.fv.c_str());
  } catch (const std::bad_alloc&) {
    std::printf("Error: not enough memory to analyse %s.\n", names.in.c_str());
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

  if (o.indlist && strnumdiagnose(*o.indlist) != 0) {
    std::printf("Error: bad formatted indlist.\n");
    return -1;
  }
  if (unreadparams(count, region)) {
    argcerror(words[0]);
    return -1;
  }
  if (first != 4 && first != 5) {
    argcerror(words[0]);
    return -1;
  }
  if (!checkvalues(o)) return -1;

  Names names{words[1], words[2], words[3], first == 5 ? words[4] : std::string(), first == 5};
  int cctimeit = o.cctimeit;
  if (!o.indlist) {
    analyse(names, o, cctimeit);
    return 0;
  }
  strnumforeach(*o.indlist, [&](uint32_t index) {
    const int i = static_cast<int>(index);
    replacefileindex(names.in, i);
    replacefileindex(names.f0, i);
    replacefileindex(names.cc, i);
    if (names.hasfv) replacefileindex(names.fv, i);
    std::printf("%s\n", names.in.c_str());
    analyse(names, o, cctimeit);
  });
  return 0;
}
