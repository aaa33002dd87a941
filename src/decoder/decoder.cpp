/*
 * Holds the synthesis program's fixed help wording and hands it to the shared help printer, which
 * main calls when there are no arguments or help is asked for.
 */
#include "decoder.h"

#include "cli.h"

int plothelp(const std::string& program) {
  static constexpr const char* kBanner[] = {
      "+--------------------------------------------------------------+",
      "|  Speech vocoder synthesis: log-f0, warped cepstrum and       |",
      "|  maximum voiced frequency in; mono WAV out at their rate,    |",
      "|  with pitch, duration and vocal-tract changes on the way.    |",
      "+--------------------------------------------------------------+"};
  // The second line also holds when filefv is given but cannot be read or has fewer frames than
  // filef0: synthesise then warns and passes no voicing stream.
  static constexpr const char* kAbout[] = {
      "Harmonics below the maximum voiced frequency, shaped noise above it.",
      "Without filefv the voicing follows the frame level (c0)."};
  static constexpr const char* kArguments[] = {
      "filef0:  input file for logf0", "filecc:  input file for cepstral coeffs.",
      "filefv:  input file for max. voiced freq.",
      "fileout: output wav file (mono, 16-bit or float, at --fs)"};
  static constexpr const char* kClosing[] = {
      "Factors outside their range are clamped, with a warning.",
      "Exit status: 0 all files done, 1 some file failed, 2 bad command line."};
  // The usage string is repeated in main's call to readoptions, so change both together.
  cli::printhelp(program, kBanner, "ZUBDECODER", kAbout, "filef0 filecc [filefv] fileout",
                 kArguments, zub::programkind::decoder, kClosing);
  return 0;
}
