// Pitch analysis: the f0 tracker, its band filter and voiced-island clean-up, conversion of
// f0 tracks between Hz and the stored log convention, and the prosody modifications.
//
// Tracker (getpitch), an autocorrelation method with a Viterbi path search:
//   1. band filter 55 Hz .. 3 kHz (-30 dB below 45 Hz and above 5 kHz), zero phase;
//   2. per frame, a plain Hanning window of three periods of f0min (801 samples at 60 Hz
//      and 16 kHz), the local mean over two periods of f0min removed first;
//   3. autocorrelation by FFT, normalised by R(0) and by the window's own normalised
//      autocorrelation, so that a periodic signal scores near 1 at its period;
//   4. up to five voiced candidates from peaks above 0.225 in the lag range
//      [ceil(fs/f0max), floor(fs/f0min)], refined by a parabola; peaks compete on
//      r - 0.01 log2(f0min T), which favours higher f0 (octave cost), but enter the path
//      search with r alone;
//   5. an unvoiced candidate of strength 0.45 + max(0, 2 - (P/G)/(0.03/1.45)) from the
//      local peak P against the global peak G of the filtered signal;
//   6. path search minimising -strength plus transition costs (scaled by
//      s = fs*0.01/lframe): 0.14 s for a voicing change, 0.35 s per octave of f0 jump;
//   7. elimislands: short voiced islands whose f0 lies outside the range of the long runs
//      and jumps by more than a factor 1.7 from a neighbour become unvoiced.
// Constants: voicing threshold 0.45, silence threshold 0.03, octave cost 0.01, octave-
// jump cost 0.35, voicing-change cost 0.14. Known weaknesses: the window spans three
// periods of the lowest f0, so fast glides in high voices are smeared; breathy voicing
// with weak periodicity (r < 0.45 or so) tends to come out unvoiced.
//
// Conventions of a track of nframes values:
//   Hz   f0 > 0 in Hz; 0 (or anything not > 0) is unvoiced
//   log  ln(f0/Hz) when strictly greater than LOGF0_UNVOICED; -1e10 is unvoiced
// -1e10 is exactly representable in single precision, so the unvoiced mark survives the
// float32 stream files unchanged.
//
// Kept as API though no program, the binding or an example calls them (each has its test):
// autocorrelation, elimlowfrecfromsignal. They are the complex- signal autocorrelation
// beside the real one the tracker uses, and the high-pass of a signal before tracking, for
// trackers of one's own.
#pragma once

#include "cancel.h"
#include "spectralanalysis.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zub {

namespace pitchtrack {
class NccfStream;
}

inline constexpr double LOGF0_UNVOICED = -1e10;

// x       in   [n] signal, full scale +-1
// fs      sampling rate in Hz; lframe frame shift and first the centre of frame 0, in
//         samples; nframes >= 1 frames, every centre below n
// f0min, f0max  search range in Hz (f0min <= 0 becomes 60; then f0max <= f0min becomes 500)
// f0      out  [nframes] f0 in Hz, exactly 0 for unvoiced frames
// Returns 0; -1 (f0 untouched) when the parameters cannot describe a window: fs or lframe
// not positive, frames beyond the signal, or an f0min so low that the analysis window
// would exceed 2^22 samples or the lag range would not fit in it (fs/f0min < 5).
int getpitch(const double* x, uint32_t n, double fs, double lframe, uint32_t first,
             uint32_t nframes, double f0min, double f0max, double* f0,
             const cancelflag* cancel = nullptr);

// Whether the tracker of f0meth (0 getpitch, 1 getpitchnccf) finds a search range at fs in
// f0min..f0max (Hz): for the cross-correlation tracker at least two whole lags
// (ceil(fs/f0max), at least 2, below floor(fs/f0min)); the autocorrelation tracker takes
// any range whose window fits.
bool pitchrangeusable(uint8_t f0meth, double fs, double f0min, double f0max);
// The tracker of f0meth: getpitch for 0, getpitchnccf for 1, with their arguments and
// returns.
int getpitchwith(uint8_t f0meth, const double* x, uint32_t n, double fs, double lframe,
                 uint32_t first, uint32_t nframes, double f0min, double f0max, double* f0,
                 const cancelflag* cancel = nullptr);

// What a tracker weighs each frame against that only the whole signal tells, measured on a
// first reading of it (pitchreferencemeter) for a stream to give the whole signal's track;
// without it (known false) a stream takes each from the signal so far.
struct pitchreference {
  bool known = false;
  double peak = 0.0;        // the band-filtered signal's largest magnitude (both trackers)
  double loudest = 0.0;     // cross-correlation: the largest root-mean-square of a frame's
                            // 10 ms reference window over the band-filtered signal
  double whitefloor = 0.0;  // cross-correlation: the energy of a white noise floor under
                            // the run checks' window, 0 where the floor is not white
};

// The pitchreference of tracker f0meth (0 getpitch, 1 getpitchnccf) for frames at
// round(k lframe), k = 0, 1, ..., from a signal given in blocks: push each, then finish.
// It holds a few windows of the signal and, for the cross-correlation tracker, two numbers
// every fourth frame (the white floor is a percentile of the whole signal's: 12 MB for two
// hours at 5 ms). open: -1 when the parameters describe no window or memory fails; push:
// -1 when memory fails or unopened.
class pitchreferencemeter {
 public:
  pitchreferencemeter();
  ~pitchreferencemeter();
  pitchreferencemeter(const pitchreferencemeter&) = delete;
  pitchreferencemeter& operator=(const pitchreferencemeter&) = delete;
  int open(uint8_t f0meth, double fs, double lframe, double f0min, double f0max);
  int push(const double* x, size_t count);
  pitchreference finish();

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// getpitch on a signal given in blocks of any size, for live use and for recordings of any
// length in bounded memory: frames centred at round(k lframe), k = 0, 1, ..., each given
// once final. The same values as getpitch on the whole signal except where a bounded
// look-ahead decides otherwise: (1) the unvoiced candidate's loudness term compares the
// frame with the peak of the signal up to the end of the frame's window (whatever blocks
// it came in), not of the whole signal, unless that is given; (2) the path search
// gives a frame once the paths to every candidate of the latest frame meet after it, or,
// when lookahead frames pass first, from the cheapest path then (forced()); (3) a short
// voiced island is judged against the long runs so far and a voiced neighbour on its
// right within lookahead frames. Latency: the band filter's (up to 3/4 of its size: 1535
// samples at 16 kHz), half the window (three periods of f0min), the look-ahead at most.
class pitchstream {
 public:
  pitchstream();
  ~pitchstream();
  pitchstream(const pitchstream&) = delete;
  pitchstream& operator=(const pitchstream&) = delete;
  // fs, lframe (samples, whole or fractional), f0min, f0max as getpitch takes them;
  // lookahead >= 1 frames; peak: where it is known beforehand (a file read twice), the
  // band-filtered signal's peak magnitude (bandpeak), which the loudness term then takes
  // as getpitch does; 0: the peak so far. -1 when they describe no window or memory fails.
  // live: for a lag a listener does not hear, rather than the whole signal's values: the
  // band filter made of an eighth of the transform (the same breakpoints; 129 taps at
  // 16 kHz, 8 ms either side, against 1025 and 32 ms) and no voiced island held back to be
  // judged (a run of up to 50 ms is given as it comes).
  int open(double fs, double lframe, double f0min, double f0max, uint32_t lookahead,
           double peak = 0.0, bool live = false);
  // The tracker of f0meth: 0 as above (reference.peak for peak when known); 1 the
  // cross-correlation tracker, which gives getpitchnccf's track on the whole signal where
  // the reference is known, except where a bounded look-ahead decides otherwise: (1) the
  // path search as above; (2) a voiced run is held until it ends to be judged whole, or
  // until max(lookahead, kRunHold) of its frames are held, which are then judged by the
  // run so far (forced() counts them); (3) a run grows into its unvoiced neighbours once
  // the three frames after its end are judged; (4) the islands as above. Without the
  // reference: the peak, the loudest frame and the white floor of the signal up to each
  // frame (the floor over at most the last kFloorHistory of its sampled frames). live:
  // the band filters made of an eighth of the transform, each voiced frame judged at once
  // by the mean of its run so far, the islands as above. Latency: the band filter's, the
  // segment's reach (10 ms of window and the longest period: 22 ms at 60 Hz), the run
  // window's half (25 ms) where longer, the look-ahead, a held run, and two frames (three
  // after a run) that the run checks may still grow a run into.
  int open(uint8_t f0meth, double fs, double lframe, double f0min, double f0max,
           uint32_t lookahead, const pitchreference& reference, bool live = false);
  // Frames held at most by the cross-correlation tracker's run checks (10 s at 5 ms), and
  // sampled frames its floor so far takes (80 s at 5 ms).
  static constexpr uint32_t kRunHold = 2000;
  static constexpr uint32_t kFloorHistory = 4000;
  // count more samples; appends to f0 (Hz, 0 unvoiced) the frames now final. -1 when
  // memory fails or before a successful open.
  int push(const double* x, size_t count, std::vector<double>& f0);
  // After the last sample: the rest, up to the frames whose centre lies within the
  // signal (framecount). -1 as push.
  int finish(std::vector<double>& f0);
  // Frames given before the paths met, or (cross-correlation) judged before their run ended.
  uint32_t forced() const;

 private:
  struct state;
  std::unique_ptr<state> s_;
  std::unique_ptr<pitchtrack::NccfStream> nccf_;
};

// The peak magnitude of the autocorrelation tracker's band-filtered signal, from x given in
// blocks: push each block, then finish gives the peak (pitchstream's peak). -1 from
// open when memory fails.
class bandpeak {
 public:
  int open(double fs);
  void push(const double* x, size_t count);
  double finish();

 private:
  fftfilterstream filter_;
  std::vector<double> out_;
  double peak_ = 0.0;
};

// buf in/out [2N] interleaved complex: replaced by N times its circular autocorrelation
// (forward FFT, squared magnitudes, unscaled inverse). Returns 0.
int autocorrelation(int N, double* buf);
// The same for a real signal at half the cost (realfft, power spectrum, irealfft):
// buf in/out [N+2], N real samples in, N times their circular autocorrelation out.
int realautocorrelation(int N, double* buf);

// Cross-correlation tracker (getpitchnccf; the programs' --f0meth=1), the same arguments,
// results and refusals (also -1 when the lag range holds fewer than two lags):
//   1. band filter 55 Hz .. 2 kHz (-30 dB below 45 Hz and above 3.33 kHz), zero phase:
//      fricative noise, whose narrow high resonances correlate at short lags, stays out;
//   2. per frame, a reference window of 10 ms centred on the frame, its samples
//      correlated with the signal before and after it at every lag (one transform of the
//      segment, one of the window), each normalised by the two windows' energies; the
//      mean of the backward and forward values, so that the measure is centred on the
//      frame however long the lag; the segment's mean removed first;
//   3. up to seven candidates from peaks above 0.3, refined by a parabola, competing
//      and entering the path search with strength r - 0.05 log2(f0min T) (a stronger
//      octave cost than the autocorrelation tracker's: subharmonics, where a competing
//      voice's period and a multiple of the period nearly coincide, score as high);
//   4. an unvoiced candidate of strength 0.5 + max(0, 2 - (P/G)/(0.05/1.5));
//   5. the same path search (one implementation for both trackers) as getpitch;
//   6. checks of the path on the unfiltered signal, with Hann-windowed normalised
//      autocorrelations: a voiced run whose mean over its frames at their f0 is below 0.5
//      over 50 ms windows (three periods of f0min if longer) becomes unvoiced, for steady
//      noise is periodic over 10 ms but not over 50; then each run grows by up to two
//      unvoiced frames on each side whose 20 ms correlation (1.5 periods of f0min if
//      longer) peaks at 0.7 or more within 10 % of the neighbour's period, for the quiet,
//      creaky ends of low voices;
//   7. elimislands, as getpitch.
// Its window spans 10 ms plus twice the period where getpitch's spans three periods of
// f0min (50 ms at 60 Hz): voicing edges fall within a frame of the truth. The constants
// were chosen on the ground-truth set of bench/pitch_truth.py and on real speech against
// the consensus of three other trackers (same script, --consensus).
int getpitchnccf(const double* x, uint32_t n, double fs, double lframe, uint32_t first,
                 uint32_t nframes, double f0min, double f0max, double* f0,
                 const cancelflag* cancel = nullptr);

// The pitch tracker's band filter: -30 dB up to 45 Hz, 0 dB from 55 Hz to 3 kHz, -30 dB
// from 5 kHz, linear in dB between, zero phase; transform size 2048 at 16 kHz (1025
// taps), the power of two not below 2048*fs/16000 otherwise. Returns the n filtered
// samples (empty if the work areas cannot be allocated).
std::vector<double> applyfftfilter(const double* x, uint32_t n, double fs,
                                   const cancelflag* cancel = nullptr);

// track in/out [nframes] f0 in Hz (0 unvoiced; anything else, NaN included, voiced).
// Runs of more than T = floor(fs*0.05/lframe) + 1 voiced frames are long and define the
// reference range [min, max]; shorter runs (islands) with no value in that range are
// cleared when their f0 jumps by more than a factor 1.7 from the nearest voiced frame on
// either side. A side with no voiced frame (an island at an end of the track) is not
// judged. Without any long run the track is left unchanged. Returns 0.
int elimislands(uint32_t nframes, double* track, double fs, double lframe);

// track in/out [nframes]. Hz -> log: v > 0 becomes ln v, anything else (0, negative,
// NaN) the unvoiced mark. Returns 0.
int f02logf0(uint32_t nframes, double* track);
// log -> Hz: v > -1e10 becomes exp v, anything else (the mark, below it, NaN) 0.
int logf02f0(uint32_t nframes, double* track);
// track in [nframes] log-f0 as stored. Index of the first value that no analysis writes:
// non-finite, above the unvoiced mark but not above ln(1 Hz) = 0 (a 0 meant as unvoiced), or
// above ln(fs/2) (such as a track in plain Hz). Values at or below LOGF0_UNVOICED are
// unvoiced marks. nframes when every value is a log-f0 value.
uint32_t findbadlogf0(const double* track, uint32_t nframes, double fs);
// Adds shift (ln of a pitch factor) to every voiced log value; shift 0 does nothing.
int shiftlogpitch(uint32_t nframes, double* track, double shift);
// Voiced log values v become m + factor*(v - m), m their mean: factor 0 flattens the
// contour, 2 doubles its excursions; factor 1 or no voiced frame leaves it untouched.
int scalelogpitchrange(uint32_t nframes, double* track, double factor);

// High-pass at 500 Hz (windowed sinc of order 48, zero delay) of x [n] in place: removes
// hum and the low band before analyses that need only the upper harmonics. Returns 0.
int elimlowfrecfromsignal(double* x, uint32_t n, double fs);

}  // namespace zub
