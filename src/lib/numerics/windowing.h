// Time grid, window lengths, analysis windows, windowed segments and overlap-add.
//
// Frame grid: frame k is centred on sample first + k*lframe; a signal of n samples has
// every frame whose centre is at most n-1, floor((n - first - 1)/lframe) + 1 frames. A
// stream of nframes frames is synthesised into lframe*(nframes + 1) + 1 samples, frame t
// centred on output sample (t + 1)*lframe.
//
// Windows are symmetric (w[0] = w[N-1], cosine period N-1):
//   Hamming  0.54 - 0.46 cos(2 pi i/(N-1))      power-normalised 0.8566 - 0.7297 cos(.)
//   Hanning  0.5  - 0.5  cos(2 pi i/(N-1))      power-normalised 0.8165 - 0.8165 cos(.)
// The normalised variants make the mean square of the window about 1; the constants are
// fixed, not recomputed from N.
//
// Overlap-add: a triangle rising over [start, centre) and falling over [centre, end);
// with frames centred on consecutive grid points and spanning their neighbours' centres
// the weights sum to 1. The raised-cosine variant takes its cosines from a rotating
// phasor (two trigonometric calls per half).
//
// Nothing here allocates; every array belongs to the caller.
//
// Kept as API though no program, the binding or an example calls them (each has its test):
// wincomplementary, olahann. They are the complementary window and Hann overlap-add, for
// analyses and syntheses of other frame rates.
#pragma once

#include <cstdint>

namespace zub {

// The frame grid: frame k of a grid of period lframe samples (whole, or not: a period in
// milliseconds at a rate where it is no whole number of samples) whose frame 0 lies at
// first is centred on the sample nearest first + k lframe (halves up). For a whole
// period that is first + k lframe exactly.
inline uint64_t framecentre(uint32_t first, uint64_t k, double lframe) {
  const double at = static_cast<double>(k) * lframe;
  return first + static_cast<uint64_t>(at + 0.5);
}
// n samples, frame period lframe samples (> 0), first centre of frame 0: the frames whose
// centre lies within the signal (floor((n - first - 1)/lframe) + 1 for a whole period).
// 0 when n <= first or lframe is not positive (no frame fits); -1 when the count exceeds
// the int range (more than 2^31 - 1 frames).
int getnumanalysisframes(uint32_t n, double lframe, uint32_t first);
// Output length in samples of a synthesis of nframes frames with shift lframe (frame t
// centred on framecentre(0, t + 1, lframe)): framecentre(0, nframes + 1, lframe) + 1,
// lframe (nframes + 1) + 1 for a whole shift, or 0 when that does not fit 32 bits.
uint32_t getolasynthesislength(double lframe, uint32_t nframes);

// Smallest odd length >= ceil(periods*fs/f0); periods of f0 Hz at fs Hz.
uint32_t getwinlengthnperiodsodd(double periods, double f0, double fs);
// Smallest odd length >= ceil(duration*fs); duration in seconds.
uint32_t getwinlengthdurodd(double duration, double fs);
// Smallest power of two >= length (1 for 0 and 1). Needs length <= 2^31.
uint32_t getwinlengthceilpot2(uint32_t length);

// w out [N] window; N >= 2; normalise != 0 selects the power-normalised constants.
int winhamming(double* w, uint32_t N, uint8_t normalise);
int winhanning(double* w, uint32_t N, uint8_t normalise);
// dst[i] = src[i]*sin(-2 pi i/(N-1)), i < N; src and dst may be the same array.
int wincomplementary(const double* src, double* dst, uint32_t N);

// Extracts the 2h+1 samples centred on sample c of x[n] into seg (zero outside the
// signal), multiplied by win[2h+1] when win is not null. Returns 1 when any extracted
// value inside the signal is non-zero or NaN, 0 for a silent segment. Needs c < n.
int getwindowedsamples(const double* x, uint32_t n, uint32_t c, double* seg, uint32_t h,
                       const double* win);

// Adds frame (frame[0] belongs to output sample start) to out over [start, end) with a
// triangular weight 0 at start, 1 at centre. Needs start <= centre <= end.
int olatriang(double* out, const double* frame, uint32_t start, uint32_t centre, uint32_t end);
// Raised-cosine variant; out[centre] is set, not added.
int olahann(double* out, const double* frame, uint32_t start, uint32_t centre, uint32_t end);

}  // namespace zub
