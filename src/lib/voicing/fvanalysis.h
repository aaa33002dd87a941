// Maximum voiced frequency: the frequency below which a voiced frame is harmonic.
//
// Per voiced frame (f0 > 0):
//   1. a zero-phase segment of L = 3 periods of f0 (odd), weighted by twice a Hann window
//      and centred on element 0, transformed at N >= 4 L points;
//   2. the natural-log power spectrum S;
//   3. one peak per harmonic band [(k + 0.5) f0, (k + 1.5) f0), refined by a parabola, or
//      the bin nearest the nominal harmonic when the band has no local maximum; a peak
//      more than 15 dB (3.45 in ln-power units) below the previous band's peak, or below
//      the next band's peak, is dropped;
//   4. per kept harmonic, its likeness to a stationary sinusoid (slm: normalised
//      correlation of the complex spectrum around the peak with the window's transform
//      shifted to the peak frequency), raised to the power 8.31 to give a voicing
//      probability P (a likeness of 0.92 gives 0.5);
//   5. the most probable split "harmonics 0..m-1 voiced, m.. unvoiced" with the m-th
//      harmonic at or above 1000 Hz; fv is that harmonic's frequency, 1000 Hz when none
//      qualifies.
// Unvoiced frames get 0, and the track is median-filtered over 5 frames.
//
// Constants: 3 periods, transform factor 4, 15 dB drop, exponent ln 0.5/ln 0.92, 1000 Hz
// floor, median length 5. Work buffers are sized once per call for the lowest f0 of the
// track (60 Hz or lower), so nothing is allocated per frame. Known weakness: the likeness
// of a harmonic drops with fast f0 or amplitude changes inside the three-period window, so
// fast glides read as less voiced than they sound.
//
// Kept as API though no program, the binding or an example calls them (each has its test):
// wsmooth. They are the weighted smoothing of a voicing contour, for edits of the fv
// stream.
#pragma once

#include <vector>

#include "cancel.h"
#include <cstdint>

namespace zub {

// Frames with an f0 outside [kFvMinF0, fs/2), or not a number, are voiced frames that
// cannot be analysed (their window would be absurdly long or shorter than a period of
// the sampling grid): they get the floor value 1000 Hz without analysis.
inline constexpr double kFvMinF0 = 20.0;

// x      in   [n] signal, full scale +-1
// fs     sampling rate (Hz); lframe frame shift and first centre of frame 0 (samples)
// f0     in   [nframes] f0 in Hz, exactly 0 for unvoiced frames
// fv     out  [nframes] maximum voiced frequency in Hz, 0 for unvoiced frames
// Returns 0, or -1 (fv untouched) for frames beyond the signal, a non-positive fs or
// lframe, or work buffers that cannot be allocated.
int getfvoicing(const double* x, uint32_t n, double fs, double lframe, uint32_t first,
                uint32_t nframes, const double* f0, double* fv, const cancelflag* cancel = nullptr);
// getfvoicing is each frame's own estimate, then the median over 5 frames (medianfilt,
// kFvMedianLength): the estimates alone, for a caller that takes the median as the frames
// come (the analysis stream). The same arguments and returns.
// keep: buffers to reuse and leave for the next call of a caller that estimates a frame or
// a few a call (the analysis stream), sparing an allocation of up to 384 kB at 48 kHz a
// call; the estimates are those of a call without it.
inline constexpr uint32_t kFvMedianLength = 5;
struct fvworkspace {
  std::vector<double> spectrum, work;
};
int getfvoicingframes(const double* x, uint32_t n, double fs, double lframe, uint32_t first,
                      uint32_t nframes, const double* f0, double* fv,
                      const cancelflag* cancel = nullptr, fvworkspace* keep = nullptr);

// Likeness in [0, 1] of the spectrum around bin peak (bins peak-halfwidth ..
// peak+halfwidth of the interleaved complex spectrum[2N], which must exist) to the
// transform of a stationary sinusoid of F Hz seen through the L-point zero-phase Hann
// window; the mirror image at -F (F < fs/4) or fs - F is included. 1 for an exact match
// with any complex gain.
double slm(const double* spectrum, int N, double fs, double F, uint32_t L, uint32_t peak,
           uint32_t halfwidth);

// The two stages of one frame, exposed for testing and reuse.
// Harmonic peaks of a frame: power [N/2+1] the power spectrum (re^2 + im^2) and spectrum
// [2N] the complex spectrum it came from, of an L-point window around f0 Hz. Peaks are
// found by comparing powers and fitted on their logarithms (levels in ln-power units). Writes per
// band k the peak frequency freq[k] (0 for a dropped harmonic) and its likeness[k]; returns the
// number of bands. freq and likeness need room for fs/(2 f0) values.
uint32_t fvharmonicpeaks(const double* power, const double* spectrum, int N, double fs, double f0,
                         uint32_t L, double* freq, double* likeness);
// Most probable voiced/unvoiced split of k bands (freq and likeness from fvharmonicpeaks,
// both reordered in place; split [k] scratch). Returns fv in Hz, 1000 when no harmonic at
// or above 1000 Hz has a split probability above 0.
double fvbestsplit(double* freq, double* likeness, uint32_t k, double* split);

// Median over 2*floor(q/2) + 1 input values, in place; the first and last floor(q/2)
// values are kept. A track shorter than the window is left unfiltered. Returns 0.
int medianfilt(double* track, uint32_t length, uint32_t q);

// Weighted mean of the non-zero values over w (made odd) neighbouring frames, in place,
// weighting values by their plausibility as an fv (rising to 2 kHz, flat to 4 kHz,
// falling to 0 at 8 kHz); zeros stay zero and smoothed values never feed later windows.
// Returns 0.
int wsmooth(double* track, uint32_t length, uint32_t w);

}  // namespace zub
