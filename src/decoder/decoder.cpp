#include "decoder.h"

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
  std::printf("  |  Speech vocoder synthesis: log-f0, warped cepstrum and       |\n");
  std::printf("  |  maximum voiced frequency in; mono WAV out at their rate,    |\n");
  std::printf("  |  with pitch, duration and vocal-tract changes on the way.    |\n");
  std::printf("  +--------------------------------------------------------------+\n");
  std::printf("\n");
  std::printf("  === ZUBDECODER16 v%s ===\n", kVersion);
  std::printf("\n");
  std::printf("  Harmonics below the maximum voiced frequency, shaped noise above it.\n");
  std::printf("  Without filefv the voicing follows the frame level (c0).\n");
  std::printf("\n");
  std::printf("  Usage:\n");
  std::printf("   %s filef0 filecc filefv fileout [params]\n", base.c_str());
  std::printf("\n");
  std::printf("  Arguments:\n");
  std::printf("   filef0:  input file for logf0\n");
  std::printf("   filecc:  input file for cepstral coeffs.\n");
  std::printf("   filefv:  input file for max. voiced freq.\n");
  std::printf("   fileout: output wav file (mono, 16-bit or float, at --fs)\n");
  std::printf("\n");
  std::printf("  Optional parameters and default values:\n");
  std::printf("   --fs=16000      Rate (Hz) the streams were analysed at and the output has\n");
  std::printf("                   [8000...48000]; lframe and alpha follow it (16 kHz shown)\n");
  std::printf("   --lframe=%d     Frame shift (samples) [1...]; as in the analysis (5 ms)\n", 80);
  std::printf("   --fpitch=1.0    Pitch modification factor [0.25...4]\n");
  std::printf("   --fvpitch=1.0   Log-pitch variance modification factor [0...4]\n");
  std::printf("   --fdur=1.0      Duration modification factor [0.25...4]\n");
  std::printf("   --fwarp=0.0     All-pass factor for vocal tract modification [-0.99...0.99]\n");
  std::printf("   --floud=0.0     Factor for perceptual loudness [-4...4]\n");
  std::printf("   --fpfilt=0.0    Postfiltering factor [0...1]\n");
  std::printf("   --fdrc=0.0      Dynamic range control factor [0...1]\n");
  std::printf("   --wavnorm=0     Adapt wav amplitude to available range [0, 1]\n");
  std::printf("   --wavfloat=0    1: write 32-bit float samples, unclipped [0, 1]\n");
  std::printf("   --alpha=0.42    Frequency-warping constant (-1...1); as in the analysis\n");
  std::printf("                   default by rate: 0.32 at 8 kHz ... 0.58 at 48 kHz\n");
  std::printf("   --htsscale=1    1: undo the analysis' HTS-style cepstral scaling [0, 1]\n");
  std::printf("   --indlist=      Batch over numbered names, e.g. --indlist=1-20,25(3)\n");
  std::printf("   --help, -h      This help\n");
  std::printf("\n");
  std::printf("  Factors outside their range are clamped, with a warning.\n");
  std::printf("  Exit status: 0 all files done, 1 some file failed, 2 bad command line.\n");
  std::printf("\n");
  return 0;
}
