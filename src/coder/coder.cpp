/*
 * Holds the analysis program's fixed help wording and hands it to cli::printhelp, which lays it
 * out and adds the option lines from the table for the coder.
 */
#include "coder.h"

#include "cli.h"

int plothelp(const std::string& program) {
  // Each array converts to a span that carries its length, so lines can be added or removed here
  // without a count to keep in step; the box drawn around the banner must be aligned by hand.
  static constexpr const char* kBanner[] = {
      "+--------------------------------------------------------------+",
      "|  Speech vocoder analysis: audio in; log-f0, warped cepstrum  |",
      "|  and maximum voiced frequency out, one frame every 5 ms.     |",
      "|  WAV, AIFF, FLAC, Ogg; any channels; 8 to 48 kHz natively.   |",
      "+--------------------------------------------------------------+"};
  static constexpr const char* kAbout[] = {
      "Harmonic, quasi-harmonic and noise analysis with a warped cepstrum.",
      "Streams are headerless float32; see the README for their layout."};
  static constexpr const char* kArguments[] = {
      "filein: input audio file (WAV, AIFF, FLAC, Ogg...)", "filef0: output file for logf0",
      "filecc: output file for cepstral coeffs.", "filefv: output file for max. voiced freq."};
  static constexpr const char* kClosing[] = {
      "Exit status: 0 all files done, 1 some file failed, 2 bad command line.",
      "Low voices: --f0min=40 or 50; children: raise --f0max. See man zubcoder."};
  cli::printhelp(program, kBanner, "ZUBCODER", kAbout, "filein filef0 filecc [filefv]", kArguments,
                 zub::programkind::coder, kClosing);
  return 0;
}
