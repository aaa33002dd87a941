// The vocoder's two whole jobs on arrays, as the programs run them on each file: analysis
// of a signal into log-f0, cepstra and maximum voiced frequency, and synthesis back.
// zubcoder and zubdecoder read, check and write files around these; the Python package
// calls them on numpy arrays, so both give the same numbers bit for bit.
//
// Analysis, in order: (1) runs of more than zfill identical samples get Gaussian noise of
// 1.3 in 16-bit units (digital silence and clipping would give -inf log spectra); (2) f0
// tracked (getpitch, or getpitchnccf with f0meth 1) unless given; (3) maximum voiced
// frequency (getfvoicing), when wanted, from that f0; (4) f0acc passes of quasi-harmonic
// refinement (refinepitch; refinemode::precise with f0meth 1);
// (5) cepstra (waveform2cc); (6) htsscale: c0 + 5 and c1.. doubled.
// Synthesis, in order: htsscale undone; pitch factor and pitch range on log-f0; dynamic
// range control, postfilter, loudness on the cepstra; log-f0 to Hz; cc2waveform.
//
// Nothing here reads files or prints; every state (the fill noise's generator) belongs to
// the caller, so calls on several threads are independent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spectralanalysis.h"

namespace zub {

// Options with the programs' names and defaults.
struct analysisoptions {
  uint32_t lframe = 80;            // frame shift, samples
  uint32_t ccord = 39;             // cepstral order
  uint8_t ccmeth = 1;              // 0..4, see waveform2cc
  double f0min = 60, f0max = 500;  // Hz
  uint32_t f0acc = 0;              // refinement passes, 0..5
  uint8_t f0meth = 0;              // 0 getpitch; 1 getpitchnccf, and the precise refinement
  double alpha = 0.42;             // warping constant
  bool htsscale = true;
  uint32_t zfill = 160;  // samples; 0 = no fill
};

struct synthesisoptions {
  double fpitch = 1, fvpitch = 1;          // pitch factor, pitch range factor
  double fdrc = 0, fpfilt = 0, floud = 0;  // dynamic range, postfilter, loudness
  bool htsscale = true;
  double ccalpha = 0.42;  // warping constant of the cepstra as given, for the filters' tables
};

// Defaults that follow the sampling rate fs (Hz), for a rate of 8 to 48 kHz:
//   lframe  5 ms rounded to whole samples (half away from zero: 221 at 44.1 kHz)
//   alpha   warpingforrate(fs)
//   ccord   39 up to 16 kHz; 49 above 16 kHz up to 32 kHz; 59 above (measured: see README)
//   zfill   10 ms rounded to whole samples
// At 16 kHz: 80, 0.42, 39, 160, the programs' specified values.
struct ratedefaults {
  uint32_t lframe = 80, ccord = 39, zfill = 160;
  double alpha = 0.42;
};
ratedefaults defaultsforrate(double fs);
// The warping constant whose all-pass axis best fits the mel scale m(f) = ln(1 + f/1000)
// over 0..fs/2: least squares between fwarp(2 pi f/fs, alpha) and pi m(f)/m(fs/2) on
// points spaced evenly in mel (each auditory band weighs the same), rounded to 0.01.
// 0.32 at 8 kHz, 0.42 at 16 kHz, 0.47 at 22.05 kHz, 0.57 at 44.1 kHz, 0.58 at 48 kHz.
// fs must be positive and finite (0.42 is returned otherwise).
double warpingforrate(double fs);

// The synthesis program's factors as given, and what they become: each factor that differs
// from its neutral value is clamped into its range (fdur, fpitch 0.25..4; fvpitch 0..4;
// fwarp -0.99..0.99; floud -4..4; fpfilt, fdrc 0..1); the three filters take tables for
// the rate and the cepstra's alpha (ccfiltertablesfor); the frame shift is lframe fdur cut to whole
// samples (taken up by 1e-12 relative first, so that 80 x 1.15 gives 92); fwarp changes the warping
// constant to (alpha - fwarp)/(1 - alpha fwarp).
struct synthesisrequest {
  uint32_t lframe = 80;
  double alpha = 0.42;
  double fpitch = 1, fvpitch = 1, fdur = 1, fwarp = 0, floud = 0, fpfilt = 0, fdrc = 0;
  bool htsscale = true;
};
struct synthesisplan {
  synthesisoptions options;           // the factors as applied
  uint32_t shift = 0;                 // synthesis frame shift, samples; 0 when below one
  double alpha = 0.42;                // synthesis warping constant
  std::vector<std::string> warnings;  // each change, one sentence without its full stop
};
synthesisplan plansynthesis(const synthesisrequest& r);

// The pitch tracker of f0meth (0 getpitch, 1 getpitchnccf), with their arguments and
// returns; and refinepitch in the mode that goes with it (classic after 0, precise after 1).
int trackpitch(uint8_t f0meth, const double* x, uint32_t n, double fs, uint32_t lframe,
               uint32_t first, uint32_t nframes, double f0min, double f0max, double* f0);
int refinetrackedpitch(uint8_t f0meth, const double* x, uint32_t n, double fs, uint32_t lframe,
                       uint32_t first, uint32_t nframes, double f0min, double f0max,
                       uint32_t iterations, double* f0, const double* fv);

// x [n] in/out, full scale +-1: long runs of identical samples get faint noise (step 1).
// fs Hz; nframes = getnumanalysisframes(n, lframe, 0).
// f0    in/out [nframes] Hz (0 unvoiced): read when f0given, else tracked into it; refined
//       in place when f0acc > 0.
// fv    out [nframes] Hz, or null for no voicing analysis.
// cc    out [nframes (ccord+1)].
// fillrng  the fill noise's generator, carried on from call to call (a program run that
//       never seeds starts with randinit(1)); filled out: whether any run was filled.
// repeats  how often the cepstral analysis runs (1; more to time it), ccseconds out: wall
//       time of those runs in whole seconds of time(), or null.
// Returns 0, or -1 (outputs undefined) when a stage could not allocate its workspace or
// refused its arguments.
int analysewaveform(double* x, uint32_t n, double fs, const analysisoptions& o, uint32_t nframes,
                    double* f0, bool f0given, double* fv, double* cc, randstate& fillrng,
                    bool* filled, uint32_t repeats = 1, int* ccseconds = nullptr);

// lf0 in/out [nframes] log-f0 as stored (changed: converted to Hz); cc in/out
// [nframes (ccord+1)] as stored (changed); fv [nframes] Hz or null (voicing from c0).
// shift: the synthesis frame shift in samples; alpha: the synthesis warping constant
// (vocal-tract change applied). out [nout], nout = getwaveformlength(shift, nframes),
// full scale +-1 (not clipped: values beyond are the writer's to clip or normalise).
// Returns 0, or -1 as cc2waveform does.
int synthesisewaveform(double* lf0, double* cc, const double* fv, uint32_t nframes, uint32_t ccord,
                       double fs, uint32_t shift, double alpha, const synthesisoptions& o,
                       double* out, uint32_t nout);

// Checks of streams from outside (files, models): the index of the first value no
// analysis writes, count when there is none.
// Cepstra (count values, as stored): non-finite, or beyond +-CC_STREAM_LIMIT.
inline constexpr double CC_STREAM_LIMIT = 100.0;  // ln amplitude; real speech stays within 40
uint32_t findbadcc(const double* cc, uint32_t count);
// Maximum voiced frequencies (count values): outside 0 .. fs/2 Hz, or non-finite.
uint32_t findbadfv(const double* fv, uint32_t count, double fs);

// Adds Gaussian noise of 1.3/32768 standard deviation (1.3 in 16-bit units) to every run
// of more than maxrun identical samples (any repeated value, not only zeros). x in/out
// [n]. Returns 1 if any run was filled, 0 otherwise (also for maxrun 0).
int fillzeros(double* x, uint32_t n, uint32_t maxrun, randstate& rng);
// x[i] += level * gaussrand(rng) for every sample in order. Returns 0.
int addwhitenoise(double* x, uint32_t n, double level, randstate& rng);
// Per frame of ccord+1 coefficients: c0 += 5, c1..c_ccord *= 2, the range a statistical
// synthesiser of the HTS kind models well; invhtsadapteradhoc undoes it. Return 0.
int htsadapteradhoc(double* cc, uint32_t ccord, uint32_t nframes);
int invhtsadapteradhoc(double* cc, uint32_t ccord, uint32_t nframes);

}  // namespace zub
