// Test files written by libsndfile's own writer: an independent source of every container
// and encoding for the readers' tests.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

namespace e2e {

// Writes frames (interleaved, on +-1) with libsndfile in the given format; false on failure.
// Integer encodings get the values times 2^(bits-1) unnormalised: libsndfile's own
// normalised writing scales by 2^(bits-1) - 1, not by the 2^(bits-1) its reading divides by.
inline bool sfwrite(const std::string& name, int format, int rate, int channels,
                    const std::vector<double>& interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(name.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  double scale = 0;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
      scale = 128;
      break;
    case SF_FORMAT_PCM_16:
      scale = 32768;
      break;
    case SF_FORMAT_PCM_24:
      scale = 8388608;
      break;
    case SF_FORMAT_PCM_32:
      scale = 2147483648.0;
      break;
  }
  std::vector<double> values = interleaved;
  if (scale != 0) {
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    for (double& v : values) v *= scale;
  }
  const sf_count_t frames = static_cast<sf_count_t>(values.size()) / channels;
  const bool ok = sf_writef_double(f, values.data(), frames) == frames;
  sf_close(f);
  return ok;
}

}  // namespace e2e
