#include "coder.h"

#include <cstdio>

#include "paramread.h"

using namespace zub;

namespace {
constexpr const char* kVersion = "0.99";
}

int plothelp(const std::string& program) {
  const std::string base = program.substr(getfilename(program));
  std::printf("\n");
  std::printf("  +--------------------------------------------------------------+\n");
  std::printf("  |  Speech vocoder analysis: audio in; log-f0, warped cepstrum  |\n");
  std::printf("  |  and maximum voiced frequency out, one frame every 5 ms.     |\n");
  std::printf("  |  WAV, AIFF, FLAC, Ogg; any channels; 8 to 48 kHz natively.   |\n");
  std::printf("  +--------------------------------------------------------------+\n");
  std::printf("\n");
  std::printf("  === ZUBCODER16 v%s ===\n", kVersion);
  std::printf("\n");
  std::printf("  Harmonic, quasi-harmonic and noise analysis with a warped cepstrum.\n");
  std::printf("  Streams are headerless float32; see the README for their layout.\n");
  std::printf("\n");
  std::printf("  Usage:\n");
  std::printf("   %s filein filef0 filecc filefv [params]\n", base.c_str());
  std::printf("\n");
  std::printf("  Arguments:\n");
  std::printf("   filein: input audio file (WAV, AIFF, FLAC, Ogg...)\n");
  std::printf("   filef0: output file for logf0\n");
  std::printf("   filecc: output file for cepstral coeffs.\n");
  std::printf("   filefv: output file for max. voiced freq.\n");
  std::printf("\n");
  std::printf("  Optional parameters and default values:\n");
  std::printf("   --fs=0          Analysis rate (Hz): 0 the file's own, else resampled to it\n");
  std::printf("                   [8000...48000]; the rows below follow it (16 kHz shown)\n");
  std::printf("   --channel=0     0: mix the channels; n: channel n alone [0...]\n");
  std::printf("   --lframe=%d     Frame shift (samples) [1...]; default 5 ms\n", 80);
  std::printf("   --ccord=%d      Order of the cepstral representation [0...2000]\n", 39);
  std::printf("                   default 39 up to 16 kHz, 49 up to 32 kHz, 59 above\n");
  std::printf("   --ccmeth=%d      %d: harmonics + interpolation + mcep\n", 1, 0);
  std::printf("                   %d: harmonics + mel-rdc\n", 1);
  std::printf("                   %d: quasi-harmonics + mel-rdc\n", 2);
  std::printf("                   %d: complementary windows + liftering + mcep\n", 3);
  std::printf("                   %d: seevoc + mcep\n", 4);
  std::printf("   --f0min=%.0f      Lowest detectable pitch (Hz) [20...f0max)\n", 60.0);
  std::printf("   --f0max=%.0f     Highest detectable pitch (Hz) (f0min...fs/2]\n", 500.0);
  std::printf("   --f0acc=%d       f0 refinement iterations using qhm [0...5]\n", 0);
  std::printf("   --f0meth=%d      Pitch tracker: 0 autocorrelation, 1 cross-correlation [0, 1]\n",
              0);
  std::printf("   --f0load=0      Load+overwrite external logf0 file [0, 1]\n");
  std::printf("   --alpha=0.42    Frequency-warping constant (-1...1); synthesis must match\n");
  std::printf("                   default by rate: 0.32 at 8 kHz ... 0.58 at 48 kHz\n");
  std::printf("   --htsscale=1    1: c0+5 and 2*c1..., as HTS-style toolkits expect [0, 1]\n");
  std::printf("   --zfill=160     Runs of more identical samples get faint noise [0: off];\n");
  std::printf("                   default 10 ms\n");
  std::printf("   --cctimeit=0    Repeat the cepstral analysis n times, print seconds [0...]\n");
  std::printf("   --indlist=      Batch over numbered names, e.g. --indlist=1-20,25(3)\n");
  std::printf("   --help, -h      This help\n");
  std::printf("\n");
  std::printf("  Exit status: 0 all files done, 1 some file failed, 2 bad command line.\n");
  std::printf("  Low voices: --f0min=40 or 50; children: raise --f0max. See man zubcoder.\n");
  std::printf("\n");
  return 0;
}
