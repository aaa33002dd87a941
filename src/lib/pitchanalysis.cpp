#include "pitchanalysis.h"

#include <cmath>

int f02logf0(uint32_t nframes, double* track) {
  for (uint32_t i = 0; i < nframes; ++i) track[i] = track[i] > 0.0 ? std::log(track[i]) : LOGF0_UNVOICED;
  return 0;
}

int logf02f0(uint32_t nframes, double* track) {
  for (uint32_t i = 0; i < nframes; ++i) track[i] = track[i] > LOGF0_UNVOICED ? std::exp(track[i]) : 0.0;
  return 0;
}

int shiftlogpitch(uint32_t nframes, double* track, double shift) {
  if (shift == 0.0) return 0;
  for (uint32_t i = 0; i < nframes; ++i)
    if (track[i] > LOGF0_UNVOICED) track[i] += shift;
  return 0;
}

int scalelogpitchrange(uint32_t nframes, double* track, double factor) {
  if (factor == 1.0) return 0;
  double sum = 0.0;
  uint32_t voiced = 0;
  for (uint32_t i = 0; i < nframes; ++i) {
    if (track[i] > LOGF0_UNVOICED) {
      sum += track[i];
      ++voiced;
    }
  }
  if (voiced == 0) return 0;
  const double mean = sum / voiced;
  for (uint32_t i = 0; i < nframes; ++i)
    if (track[i] > LOGF0_UNVOICED) track[i] = mean + factor * (track[i] - mean);
  return 0;
}
