// Spectral analysis: FFT-based FIR filtering, short-time log spectra of noise and of
// voiced frames, and random sources (random-phase noise frames, Gaussian draws).
//
// Log spectra (natural log of an amplitude, N-point FFT grid, symmetric):
//   getnoiselogspectrum    25 ms Hamming frame scaled to unit mean power, mean removed;
//                          amplitude spectral density sqrt(P/(L fs)).
//   getsignallogspectrum   two complementary pitch-adaptive windows of two periods (Hann
//                          and Hann times a negative sine) whose power spectra add up to
//                          an estimate independent of where the pitch pulses fall; scaled
//                          so that a harmonic of amplitude A reads A/(2 sqrt f0).
//   getseevoclogspectrum   three-period Hann frame, then SEEVOC peak picking: one anchor
//                          per harmonic interval, straight lines (in log) between anchors.
// The pitch-adaptive frames get a constant B, half the amplitude at f0, added after the
// mean is removed, which fills the region below f0 at the fundamental's level. Every
// power is floored at L*1e-10, so digital silence gives a finite flat spectrum.
//
// fftfilter designs a zero-phase FIR filter from a piecewise-linear response in dB and
// applies it to a whole signal by FFT block convolution:
//   1. sample the response at k*fs/N, k = 0..N/2 (linear in dB between breakpoints),
//      mirror it to a real even spectrum;
//   2. inverse FFT to the impulse response, taper taps 1..N/4 on both sides with a
//      Hamming half-window 0.54 + 0.46 cos(pi l/(N/4)) (cosines from a rotating phasor),
//      zero everything beyond, giving N/2 + 1 symmetric taps centred on tap 0;
//   3. forward FFT to the real response actually applied;
//   4. overlap-add in blocks of N/2 samples: each block's circular convolution holds
//      its causal tail at indices N/2..3N/4-1 (carried into the next block) and its
//      anti-causal part at 3N/4..N-1 (added to the previous block's last N/4 samples).
// The output equals the linear convolution with the tapered taps, centred (no delay),
// with the tails beyond the signal dropped. Cost: two N-point transforms per N/2 input
// samples, independent of the number of taps.
//
// Kept as API though no program, the binding or an example calls them (each has its test):
// nameminitializelpc, elimlowfrecfromlogspec, genwhitenoise, getbpwinfilter, winfilter,
// getnoiselpc, lpcfilter, upsampling. They are LPC analysis and filtering, windowed-sinc
// band-pass filters, upsampling, white noise and the removal of low frequencies from a log
// spectrum, for noise models other than the one the synthesis uses.
#pragma once

#include "cancel.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zub {

// in     in   [n] signal
// out    out  [n] filtered signal, caller-owned; must not alias in
// N      transform size, power of two >= 4 (N/2 + 1 taps)
// freqs  in   [nbreak] breakpoint frequencies in Hz, increasing, the last >= fs/2
// gains  in   [nbreak] gains in dB at the breakpoints, nbreak >= 2
// cancel: the caller's flag, looked at between blocks (kCancelled once set).
// Returns 0, or -1 when the work areas cannot be allocated.
int fftfilter(const double* in, double* out, uint32_t n, double fs, int N, const double* freqs,
              const double* gains, const cancelflag* cancel = nullptr);

// fftfilter on a signal given in blocks of any size: the samples fftfilter gives, bit for
// bit, each as soon as no later input reaches it. Latency: N/4 samples held back after each
// block of N/2 inputs, fewer than 3N/4 in between; memory: a few N doubles, whatever the
// length.
class fftfilterstream {
 public:
  // The filter fftfilter designs for fs, N (a power of two >= 4), freqs and gains; false
  // when N is none or memory fails.
  bool open(double fs, int N, const double* freqs, const double* gains);
  // count more input samples; appends the output samples now final to out.
  void push(const double* in, size_t count, std::vector<double>& out);
  // After the last input: appends the rest, so that out has received one sample per input.
  void finish(std::vector<double>& out);

 private:
  void block(size_t valid, std::vector<double>& out);
  int N_ = 0;
  uint64_t start_ = 0;            // the next block's first sample
  std::vector<double> response_;  // [N] real response over N
  std::vector<double> block_;     // [2N] transform buffer
  std::vector<double> carry_;     // [N/4] causal tail of the previous block
  std::vector<double> pending_;   // [N/4] the previous block's last quarter, unscaled
  std::vector<double> input_;     // the next block's samples so far
};

// --- Noise-analysis workspace ---------------------------------------------------------------

// The fixed noise window (power-normalised Hamming, lwin points) and an FFT scratch,
// sharing one allocation.
struct namem {
  // win and work point into block: copying is refused at compile time, as for hamem.
  namem() = default;
  namem(const namem&) = delete;
  namem& operator=(const namem&) = delete;
  uint32_t lwin = 0;
  double* win = nullptr;
  double* work = nullptr;
  uint32_t nwork = 0;
  std::vector<double> block;
};
using namemptr = std::unique_ptr<namem>;

uint32_t naframesize(double fs);  // 25 ms made odd: 401 at 16 kHz
// Window of L points and a scratch of `scratch` doubles; null when allocation fails.
namemptr nameminitialize(uint32_t L, uint32_t scratch);
namemptr nameminitializefft(uint32_t L, uint32_t N);  // scratch N + 2
namemptr nameminitializelpc(uint32_t L, uint32_t p);  // scratch L + 2p + 2
namemptr namemdestroy(namemptr mem);                  // returns null

// --- Log spectra -------------------------------------------------------------------------------
// x [n] signal; pos < n the frame centre; N a power of two >= the window length;
// out [N] natural-log amplitude spectrum, symmetric. Return 0.
int getnoiselogspectrum(const double* x, uint32_t n, double fs, uint32_t pos, uint32_t N,
                        double* out, namem* mem);
// out [2N]: the spectrum in the first N, scratch in the second. f0 in Hz; an f0 that is 0
// (or not a positive value whose two-period window fits 3..N samples) gives the noise
// spectrum.
int getsignallogspectrum(const double* x, uint32_t n, double fs, uint32_t pos, double f0,
                         uint32_t N, double* out, namem* mem);
// out [N]; f0 as above, three periods.
int getseevoclogspectrum(const double* x, uint32_t n, double fs, uint32_t pos, double f0,
                         uint32_t N, double* out, namem* mem);
// Lowers a log spectrum [N] by 20 dB at 0 Hz, falling linearly to 0 dB at 500 Hz.
int elimlowfrecfromlogspec(double* spectrum, uint32_t N, double fs);

// --- Random sources ----------------------------------------------------------------------------
// A generator state owned by its caller, so that calls on several threads never share
// one: the additive feedback generator r[i] = r[i-31] + r[i-3] (mod 2^32), output r[i]/2
// in 0 .. 2^31 - 1, which is the C library's rand() on GNU systems, so that a state
// seeded with s draws exactly what srand(s) and rand() would (a program that never seeds
// starts as seed 1). The polar method's second deviate is cached in the state too.
struct randstate {
  static constexpr uint32_t kWords = 34;
  uint32_t r[kWords] = {};
  uint32_t next = 0;    // ring position of the next word
  bool cached = false;  // a Gaussian deviate waits in value
  double value = 0.0;
};
randstate randinit(uint32_t seed);  // seed 0 counts as 1, as for srand
int32_t randnext(randstate& rng);   // 0 .. 2147483647

// buf in/out [2N]: positions 1..N/2-1 hold a log amplitude density S[k]; replaced by one
// frame (real part, first N) of noise with that spectrum and uniform random phases,
// using N/2-1 draws of rng, one per bin upwards. Returns 0.
int gennoisefromlogspectrum(double* buf, uint32_t N, double fs, randstate& rng);
// Standard normal deviate by the polar method, one value cached in rng between calls.
double gaussrand(randstate& rng);
int genwhitenoise(double* out, uint32_t n, randstate& rng);  // n gaussrand() draws

// --- Windowed-sinc filters, LPC, upsampling ------------------------------------------------------
// FIR filters of even order M: M+1 taps h[0..M] symmetric about c = M/2, the ideal
// response's sinc times the window 0.54 + 0.46 cos(pi i/c) (1 at the centre, 0.08 at the
// ends); sines and window cosines by rotation. For an odd M the last tap is set to 0.

int getlpwinfilter(uint32_t M, double fc, double fs, double* h);             // low-pass at fc Hz
int gethpwinfilter(uint32_t M, double fc, double fs, double* h);             // high-pass at fc Hz
int getbpwinfilter(uint32_t M, double f1, double f2, double fs, double* h);  // band-pass f1..f2 Hz
// Causal filtering of x [n] in place with h [M+1]; line [M+1] is the delay line the
// caller keeps between calls (zero at the start). The output lags by M/2 samples.
int winfilter(double* x, uint32_t n, uint32_t M, const double* h, double* line);
// Zero-delay filtering in place: y[i] = sum h[j] x[i - M/2 + j], zero outside the signal.
// Returns 0, or -1 when its line of M+1 doubles cannot be allocated.
int winfilternodelay(double* x, uint32_t n, uint32_t M, const double* h);

// Levinson-Durbin: autocorrelation r [p+1] of an L-sample frame to coef [p+1] = (1/G,
// -a_1/G, ..., -a_p/G), the whitening filter over the gain; tmp [p]. 0, or -1 for p = 0 or
// r[0] = 0 (no signal to predict).
int reclevinsondurbin(const double* r, uint32_t p, uint32_t L, double* coef, double* tmp);
// LPC of order p of the noise window (mem from nameminitializelpc) centred on pos. A silent
// frame gives (largest double, 0, ..., 0): a gain of practically zero. 0, or -1 when the
// workspace is too small for p.
int getnoiselpc(const double* x, uint32_t n, double fs, uint32_t pos, uint32_t p, double* coef,
                namem* mem);
// All-pole synthesis in place from rest: x[i] <- (x[i] - sum coef[j] y[i-j]) / coef[0].
int lpcfilter(double* x, uint32_t n, const double* coef, uint32_t p);
// Upsampling by k: k x[i] at every k-th sample, then a zero-delay low-pass at 0.4 fs of
// order 50 k. Returns the n k samples (empty for k = 0 or when they cannot be held).
std::vector<double> upsampling(const double* x, uint32_t n, double fs, uint32_t k);

}  // namespace zub
