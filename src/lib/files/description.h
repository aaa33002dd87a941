// The description of an analysis: a small JSON file beside its streams that says what a
// reader needs to use them, since the streams themselves are headerless float32.
//
// Where it goes: the cepstral stream's name with its extension replaced by ".json"
// (x.cc -> x.json; a name without extension gets ".json" appended), so that every form
// of the programs' command lines and every index of a batch has its own.
//
// Schema, version 1 (one JSON object; readers ignore members they do not know):
//   "format"    "zub-analysis"
//   "version"   1
//   "program"   the writer and its version, e.g. "zubcoder 0.99"
//   "fs"        analysis rate, Hz
//   "lframe"    frame shift, samples (on a time-exact grid: the period rounded)
//   "fperiod"   frame period in ms of a time-exact grid (frame k centred on the sample
//               nearest k fperiod ms); absent for frames a whole lframe apart
//   "ccord"     cepstral order (ccord + 1 values a frame in the cepstral stream)
//   "alpha"     warping constant
//   "htsscale"  1: the cepstra hold c0 + 5 and doubled c1..; 0: as analysed
//   "frames"    frames of every stream
//   "samples"   samples of the signal analysed, at fs (from which frames follow; the length
//               of an aligned synthesis). Optional: absent in older descriptions (0 here)
//   "fv"        true when a maximum voiced frequency stream was written
//   "input"     {"name": as given, "fs": its own rate in Hz, "duration": seconds}
//   "options"   {"ccmeth": .., "f0min": .., "f0max": .., "f0acc": .., "f0meth": ..,
//                "zfill": .., ...}: every analysis option, as used
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zub {

class replacementset;

struct analysisdescription {
  int version = 1;
  std::string program;
  double fs = 0;  // Hz
  uint32_t lframe = 0, ccord = 0, frames = 0;
  uint32_t samples = 0;  // 0: not recorded
  double fperiod = 0;    // ms; 0: frames lframe apart
  double alpha = 0;
  bool htsscale = false, hasfv = false;
  std::string input;
  double inputrate = 0, duration = 0;  // Hz, s
  std::map<std::string, double> options;
};

inline constexpr int DESCRIPTION_VERSION = 1;

// x.cc -> x.json, as above.
std::string descriptionpath(const std::string& ccname);
// Whether a description belongs beside the cepstral stream ccname: not when the stream goes
// to a device, a pipe or a terminal (/dev/null, a named pipe), nor through /dev or /proc
// (/dev/stdout, /dev/fd/1), where x.json would land beside the device or not be a file of
// the user's at all. Such streams are written without a description; a reader then takes
// their rate from its options, as for streams of no description.
bool describable(const std::string& ccname);
// Writes d to path under a temporary name, renamed when complete (or on the commit of
// set, when given: fdoubleio.h). False on failure.
bool writedescription(const std::string& path, const analysisdescription& d,
                      replacementset* set = nullptr);
// 1 and d filled; 0 when nothing stands at path; -1 with reason (a sentence without its
// full stop) when something does but is not a description this version can read: a file
// that cannot be read (no permission, a link to nothing or a loop of links, a named pipe,
// a folder or a device, refused without waiting), not JSON, another format, a newer or
// fractional version, a rate that is not a whole number of Hz, or a member missing or out
// of its range.
int readdescription(const std::string& path, analysisdescription& d, std::string& reason);

}  // namespace zub
