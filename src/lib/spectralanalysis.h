// Spectral analysis: FFT-based FIR filtering.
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
#pragma once

#include <cstdint>

// in     in   [n] signal
// out    out  [n] filtered signal, caller-owned; must not alias in
// N      transform size, power of two >= 4 (N/2 + 1 taps)
// freqs  in   [nbreak] breakpoint frequencies in Hz, increasing, the last >= fs/2
// gains  in   [nbreak] gains in dB at the breakpoints, nbreak >= 2
// Returns 0, or -1 when the work areas cannot be allocated.
int fftfilter(const double* in, double* out, uint32_t n, double fs, int N, const double* freqs,
              const double* gains);
