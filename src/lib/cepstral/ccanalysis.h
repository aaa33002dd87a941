// Cepstral coding: frequency-warped cepstra of the spectral envelope.
//
// A frame c0..c_ccord stands for the natural-log amplitude envelope
//   L(f) = c0 + 2 sum_k c_k cos(k beta),   beta = fwarp(2 pi f/fs, alpha),
// and the minimum phase -2 sum_k c_k sin(k beta). fwarp is the phase of the first-order
// all-pass (z^-1 - alpha)/(1 - alpha z^-1) with its sign turned: alpha = 0.42 at 16 kHz
// gives a mel-like axis. Envelope units: a harmonic of amplitude A at f0 lies at
// A/(2 sqrt f0); a noise spectrum at its amplitude spectral density.
//
// Analysis (waveform2cc), one frame per analysis instant, by one of five methods:
//   0 getharmmcep  harmonic amplitudes interpolated into a log spectrum, then "mcep"
//   1 getharmrdc   harmonic amplitudes, regularised discrete cepstrum ("mel-rdc")
//   2 getqharmrdc  as 1 with the simplified quasi-harmonic model and measured frequencies
//   3 getwwcmcep   complementary pitch-adaptive windows, liftered below 2/3 of a period
//   4 getseemcep   SEEVOC peak envelope
// "mcep" is the spectral conversion: log spectrum -> real cepstrum (inverse FFT) -> half
// a causal cepstrum -> frequency warping by the all-pass recursion (ccwarp). "rdc" fits
// the warped cosine basis to the harmonic log amplitudes by least squares with the
// smoothness penalty 0.015791367 sum k^2 c_k^2 (8 pi^2 times 0.0002). Unvoiced frames
// always take the 25 ms noise spectrum and mcep; a failed harmonic fit falls back to it.
//
// Constants: ridge 0.015791367; liftering at fs/(1.5 f0); FFT size the larger of 1024
// (at 16 kHz) and the power of two holding three periods of the lowest f0.
//
// Synthesis (cc2waveform), one segment of two frame shifts per frame, overlap-added with
// a triangle: random-phase noise shaped by the envelope (+0.193 nepers), attenuated below
// the maximum voiced frequency fv (-32 dB at 0 Hz rising to 0 dB at fv), plus in voiced
// frames the harmonics below fv, read off the envelope with minimum phase plus a fixed
// all-pass excitation phase, and power-complementary to the noise below fv; the noise is
// modulated by the fundamental's phase. The fundamental's phase is carried from frame to
// frame by trapezoidal integration of f0. Post-processing, with tables fitted at 16 kHz and
// alpha 0.42 and carried over to any rate and constant: dynamic range control of c0, a
// postfilter around a reference envelope shape, and a loudness equalisation.
//
// Kept as API though no program, the binding or an example calls them (each has its test):
// getnumframes. They are the frame count under its first name, as callers of the cepstral
// analysis alone know it.
#pragma once

#include "cancel.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "harmonicanalysis.h"
#include "spectralanalysis.h"

namespace zub {

// Voiced frames with an f0 below this (or not finite) are analysed as unvoiced: their
// windows would be absurdly long (only a loaded f0 stream can hold such values).
inline constexpr double kCcMinF0 = 20.0;

// Warped angular frequency (radians per sample) of omega.
double fwarp(double omega, double alpha);
// The warping constant whose all-pass axis best fits the mel scale m(f) = ln(1 + f/1000)
// over 0..fs/2: least squares between fwarp(2 pi f/fs, alpha) and pi m(f)/m(fs/2) on
// points spaced evenly in mel (each auditory band weighs the same), rounded to 0.01.
// 0.32 at 8 kHz, 0.42 at 16 kHz, 0.47 at 22.05 kHz, 0.57 at 44.1 kHz, 0.58 at 48 kHz.
// fs must be positive and finite (0.42 is returned otherwise).
double warpingforrate(double fs);
// The fit itself, at every call; warpingforrate takes the usual rates' results from a table.
double fitwarping(double fs);
// Cepstrum in [nin+1] on one axis to out [nout+1] on the axis warped by alpha; work
// [nout+1] must not overlap either. 0, or -1 (nothing written) when |alpha| >= 1.
int ccwarp(const double* in, uint32_t nin, double* out, uint32_t nout, double alpha, double* work);
// The same transformation as a matrix: column m of a [(nout+1) x (nin+1)], row-major, is
// the warped cepstrum of a unit coefficient at order m, so that a in equals what ccwarp
// gives up to rounding. The recursion is linear, feeding in[m] through m all-pass passes
// after its injection at order 0, so column m is m passes applied to the unit vector and
// the whole matrix costs one ccwarp call. work [2(nout+1)]. 0, or -1 for |alpha| >= 1.
int ccwarpmatrix(uint32_t nin, uint32_t nout, double alpha, double* a, double* work);
// Warped cosine rows (1, 2 cos beta, ..., 2 cos(ccord beta)) into cosm [rows x (ccord+1)]
// and optionally sine rows (0, -2 sin beta, ...) into sinm, at freqs [rows] Hz or, when
// freqs is null, at the harmonics (i+1) f0. 0, or -1 without cosm.
int ccmatrixcreate(uint32_t ccord, uint32_t rows, double f0, const double* freqs, double fs,
                   double alpha, double* cosm, double* sinm);

// Spectral conversion: scratch [2N] holds a symmetric log spectrum in its first N (both
// halves are overwritten); input order nin <= N/2 (less to lifter); frame out
// [ccord+1]; work [ccord+1]. Returns 0, or -1 for |alpha| >= 1.
int logspec2cc(double* scratch, uint32_t N, uint32_t nin, double* frame, uint32_t ccord,
               double alpha, double* work);
// The same with the warping as a matrix product: warp [(ccord+1) x (cols)] from
// ccwarpmatrix with nin' = cols - 1 >= nin (its first nin+1 columns are used).
int logspec2ccmatrix(double* scratch, uint32_t N, uint32_t nin, double* frame, uint32_t ccord,
                     const double* warp, uint32_t cols);
// Conversions between warped cepstra and log-amplitude envelopes on the linear frequency
// grid of an N-point FFT, bins k = 0 .. N/2 at k fs/N Hz (N a power of two >= 4), in
// envelope units (natural log; a harmonic of amplitude A at f0 lies at ln(A/(2 sqrt f0))).
// cc [nframes (ccord+1)], env [nframes (N/2+1)], frame after frame.
// cc2logenvelope evaluates c0 + 2 sum ck cos(k beta) at every bin. logenvelope2cc fits the
// cepstrum of order ccord to each envelope by the spectral conversion (logspec2cc over the
// full N/2 orders), so that cc2logenvelope of its result gives the envelope back smoothed
// to that order. Both: 0, or -1 (nothing written) for |alpha| >= 1, an N that is not a
// power of two >= 4, or scratch that cannot be allocated.
int cc2logenvelope(const double* cc, uint32_t ccord, uint32_t nframes, double fs, double alpha,
                   uint32_t N, double* env);
int logenvelope2cc(const double* env, uint32_t nframes, uint32_t N, double alpha, uint32_t ccord,
                   double* cc);
// Regularised harmonic fit: logamps [n] ln(A_i/(2 sqrt f0)) at the harmonics of f0 or at
// freqs [n] Hz; frame out [ccord+1]; work [harmfitworksize(ccord)]. The minimiser of
// |M c - y|^2 + 0.015791367 sum k^2 c_k^2, M the cosine matrix of ccmatrixcreate: what
// solveleastsquares gives for M, up to rounding. 0, or -1 when the normal matrix is not
// positive definite or the fit is not finite.
inline size_t harmfitworksize(uint32_t ccord) {
  const size_t cols = size_t{ccord} + 1;
  return 2 * cols * cols + 9 * cols;
}
int harmfit2cc(const double* logamps, uint32_t n, double f0, const double* freqs, double fs,
               double alpha, uint32_t ccord, double* frame, double* work);

// Workspace of one waveform2cc call: the harmonic workspace (methods 0, 1, 2 and any
// number but 3 and 4), the noise workspace, and the fit and warping scratch.
struct ccmem {
  hamemptr ha;
  namemptr na;
  std::vector<double> fit;
  std::vector<double> warp;  // ccwarpmatrix for the call's N/2 and alpha; empty if unmade
  uint32_t warpcols = 0;
};
using ccmemptr = std::unique_ptr<ccmem>;
// fs; f0low the lowest f0 of the call; lwin the noise window; N the FFT size; ccord the
// output order (sizes the fit scratch). Null when a workspace cannot be made.
ccmemptr ccmeminitialize(double fs, double f0low, uint32_t lwin, uint32_t N, uint8_t method,
                         uint32_t ccord);
int ccmemdestroy(ccmemptr mem);

uint64_t getccsize(uint32_t nframes, uint32_t ccord);           // nframes (ccord+1)
int getnumframes(uint32_t n, double lframe, uint32_t first);  // getnumanalysisframes

// The five methods: x [n], frame centre pos < n, f0 Hz (0 unvoiced), N, scratch [2N],
// frame out [ccord+1]. Return 0.
int getharmmcep(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N,
                double* scratch, uint32_t ccord, double* frame, double alpha, ccmem* mem);
int getharmrdc(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N,
               double* scratch, uint32_t ccord, double* frame, double alpha, ccmem* mem);
int getqharmrdc(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N,
                double* scratch, uint32_t ccord, double* frame, double alpha, ccmem* mem);
int getwwcmcep(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N,
               double* scratch, uint32_t ccord, double* frame, double alpha, ccmem* mem);
int getseemcep(const double* x, uint32_t n, double fs, uint32_t pos, double f0, uint32_t N,
               double* scratch, uint32_t ccord, double* frame, double alpha, ccmem* mem);

// waveform2cc's set-up (workspaces, warping matrix, scratch), kept from one call to the
// next by a caller that analyses a frame or a few a call (the analysis as the samples
// come): a call whose rate, lowest f0, transform, order, method and warping are those it was
// made for takes it as it is, rather than making it anew (at 48 kHz the matrix alone,
// 60 x 2049 entries, costs twice a frame's analysis). The frames are those of a call
// without it, bit for bit.
struct ccworkspace {
  double fs = 0, f0low = 0, alpha = 0;
  uint32_t N = 0, ccord = 0;
  uint8_t method = 0;
  ccmemptr mem;
  std::vector<double> scratch;
};

// x [n]; frames at first + i*lframe, all inside the signal; f0 [nframes] Hz; out
// [nframes (ccord+1)]; keep: a set-up to reuse and leave for the next call, or null.
// Returns 0; -1 (out untouched) for |alpha| >= 1, frames beyond the signal, or workspaces
// that cannot be allocated.
int waveform2cc(const double* x, uint32_t n, double fs, double lframe, uint32_t first,
                uint32_t nframes, const double* f0, uint32_t ccord, double* out, double alpha,
                uint8_t method, const cancelflag* cancel = nullptr, ccworkspace* keep = nullptr);

// --- Synthesis -----------------------------------------------------------------------------------

// Output samples for nframes frames at a shift of `shift`: shift (nframes + 1) + 1, or 0
// when that does not fit 32 bits.
uint32_t getwaveformlength(double shift, uint32_t nframes);
// Adds the noise gain G(f) below fv to a log envelope env [n] at (i+1) df Hz: -32 dB at
// 0 Hz rising linearly to -20 dB at 0.8 fv, then to 0 dB at fv. Returns 0.
int applyhpfilterlog(uint32_t n, double df, double* env, double fv);
// The complementary gain on harmonic amplitudes amps [n] at (i+1) f0 Hz: multiplied by
// sqrt(1 - e^{2 G(f)}) below fv. Returns 0.
int applyantihpfilter(uint32_t n, double f0, double* amps, double fv);
// Adds the excitation phase pi - 2 theta_k (theta the phase of an all-pass of 0.95 at
// harmonic k) to phases [n]. Returns 0.
int applyexcphase(uint32_t n, double f0, double fs, double* phases);
// out [nout] speech (nout >= (nframes+1) shift + 1); f0 [nframes] Hz (<= 0 unvoiced);
// voicing [nframes] fv in Hz or null (then fv follows c0 between 1000 and 4500 Hz);
// cc [nframes (ccord+1)]. Frame t is centred on output sample (t+1) shift. The generator
// is seeded with 0, so a call is repeatable. Log amplitudes are held within -200 .. 12
// nepers (e^12 times full scale; analyses stay within -20 .. -2), NaN ones at 12, so
// every sample is finite for any cepstra: absurd streams come out loud, never as NaN.
// keep: null, or the analysis the streams came from when the synthesis changes it (a
// pitch change, a warping of the envelope): its track f0 [nframes] Hz (null when the
// pitch is kept) and its warping alpha. Each frame's harmonics are then scaled to the
// power the analysed harmonics (at keep's f0, on the envelope warped by keep's alpha)
// have below the same fv, and its noise to the power of the noise envelope at keep's
// alpha: the level follows the analysed envelope, not the pitch or the warping. Without
// it, raising the pitch leaves the envelope's low end (the first harmonics of a high
// voice, where its energy lies) between the new harmonics: 5 to 7 dB lost on a female
// voice at x1.5 to x2; a warping by -0.1 lost 3.4 dB on the same voice. Returns
// 0; -1 (out untouched) for a shift of 0, an output too short, or working storage that
// cannot be allocated.
struct levelreference {
  const double* f0 = nullptr;
  double alpha = 0.0;
};
int cc2waveform(double* out, uint32_t nout, double fs, double shift, uint32_t nframes,
                const double* f0, const double* voicing, uint32_t ccord, const double* cc,
                double alpha, const cancelflag* cancel = nullptr,
                const levelreference* keep = nullptr);

// The synthesis' workspace and what it carries from frame to frame (the fundamental's
// phase, the noise generator): cc2waveform runs one frame after another through it, and
// so does ccsynthesisstream. init: false when memory fails (f0size: the lowest f0 its
// harmonic tables must hold). frame: frame t (f0 f Hz; fvgiven the voicing frequency read
// when voiced; cepstra c [ccord+1]; reference the analysed f0 of the level reference, or
// null for f) overlap-added into out, whose element 0 is output sample origin.
class ccsynthesiser {
 public:
  bool init(double fs, double shift, uint32_t ccord, double alpha, double f0size,
            const levelreference* keep);
  void frame(uint32_t t, double f, double fvgiven, const double* c, const double* reference,
             double* out, uint64_t origin);
  double shift() const { return shift_; }

 private:
  double fs_ = 0, shift_ = 0, alpha_ = 0, keepalpha_ = 0;
  uint32_t ccord_ = 0, ne_ = 0, hmax_ = 0, N_ = 0;
  size_t cols_ = 0;
  bool haskeep_ = false;
  std::vector<double> store_, ceref_, envref_;
  randstate rng_{};
  double prevf0_ = 0, phi_ = 0;
};

// Synthesis as the frames come: cc2waveform's samples bit for bit, each given as soon as
// no later frame reaches it. After frame t (0, 1, ...) push has appended every sample
// before frame t's centre, framecentre(0, t + 1, shift); finish appends the rest, up to
// cc2waveform's length. The latency is one frame shift (the samples between a frame's
// centre and the next one's wait for the next frame); the memory is the workspace and at
// most two frame shifts of samples, whatever the length. The voicing comes with each
// frame: the level-derived voicing of cc2waveform without a voicing stream reads the
// whole utterance. open, push: false when memory fails.
class ccsynthesisstream {
 public:
  bool open(double fs, double shift, uint32_t ccord, double alpha,
            const levelreference* keep = nullptr);
  bool push(double f0, double fv, const double* cc, const double* reference,
            std::vector<double>& out);
  void finish(std::vector<double>& out);

 private:
  ccsynthesiser synth_;
  uint32_t frames_ = 0;
  uint64_t origin_ = 0;  // output sample of pending_[0]
  size_t cols_ = 0;
  std::vector<double> pending_;
};

// --- Cepstral post-processing at 16 kHz, alpha 0.42 -----------------------------------------
// cc [nframes (ccord+1)] in place; a factor of 0 leaves the stream untouched. Return 0.
// Loudness: every envelope times one curve, per unit factor +3 dB over 1-4 kHz, 0 dB at
// 500 Hz and at 8 kHz, -3.3 dB at 0 Hz.
int applycloudfilt16k042(double* cc, uint32_t ccord, uint32_t nframes, double factor);
// Postfilter: the detail of each envelope around a fixed reference shape (its tilt) is
// multiplied by 1 + factor, so on speech the range from formant peaks to valleys over
// 200 Hz - 4 kHz grows by about 1 + factor/2; c0 is kept.
// weights [nframes] or null: per-frame factors, clamped to 0..1.
int applycpostfilt16k042(double* cc, uint32_t ccord, uint32_t nframes, double factor,
                         const double* weights);
// Returns -1 (stream untouched) when the level array cannot be allocated.
int applycdrc16k042(double* cc, uint32_t ccord, uint32_t nframes, double factor);

// --- The same filters at any rate and warping constant -------------------------------------
// The three tables above are functions of frequency written as warped cosine series at
// 16 kHz and 0.42: the loudness curve E(f) = e0 + 2 sum_k e_k cos(k beta), the postfilter's
// reference shape R(f) = 2 sum_k r_k cos(k beta), and the level functional, a weighting
// g(beta) = (w0 + sum_k w_k cos(k beta))/pi over the warped axis such that the frame
// level is offset + integral over [0, pi] of L(beta) g(beta) dbeta. For another rate fs and
// constant alpha, each is carried over on the axis of hertz and expanded again on the new
// warped axis (100 terms each): E and R below 8 kHz as they are and held at their 8 kHz
// values above; the level weighting kept on 0..8 kHz and 0 above (frame levels measure the
// same band at every rate), cut at fs/2 below 16 kHz and scaled back to the same total
// weight (a frame raised by d nepers still reads d dB/neper louder).
// At 16 kHz and 0.42 the stored tables themselves are returned.
struct ccfiltertables {
  std::vector<double> loudness;    // e_k
  std::vector<double> postfilter;  // r_k, entry 0 unused (0)
  std::vector<double> level;       // w_k
  double leveloffset = 0.0;        // dB
};
// Returns false (tables empty) for fs not in [1000, 1e6] Hz, |alpha| >= 1, or no memory.
bool ccfiltertablesfor(double fs, double alpha, ccfiltertables& tables);
// The filters of the 16k042 functions with the given tables; same arguments and returns.
int applycloudfilt(double* cc, uint32_t ccord, uint32_t nframes, double factor,
                   const ccfiltertables& t);
int applycpostfilt(double* cc, uint32_t ccord, uint32_t nframes, double factor,
                   const double* weights, const ccfiltertables& t);
int applycdrc(double* cc, uint32_t ccord, uint32_t nframes, double factor, const ccfiltertables& t);

}  // namespace zub
