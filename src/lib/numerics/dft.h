// Discrete Fourier transforms: in-place radix-2 decimation-in-time FFT of complex data.
//
// Stages: (1) bit count m = log2 N by shifting; (2) bit-reversal permutation, each pair
// swapped once; (3) log2 N butterfly stages of span c = 2, 4, ..., N, whose twiddle
// factor w = exp(-+j 2 pi i / c) is advanced by one complex rotation per step, so each
// stage costs exactly one cos and one sin call and no table is kept. The butterflies with
// w = 1 skip their products, and with SSE2 the others run two doubles per register; both
// give the scalar formula's results bit for bit.
//
// Two storage layouts:
//   interleaved  x[2k] = Re, x[2k+1] = Im          (fftc, ifftc, dofftc)
//   split        re[k], im[k] in separate arrays    (fftr, ifftr, dofftr)
// The "r" names the split layout, not a real-input transform: im[] is transformed too.
//
// Neither direction is scaled: forward then inverse returns N times the input.
//   forward  X[k] = sum_n x[n] exp(-j 2 pi k n / N)
//   inverse  X[n] = sum_k x[k] exp(+j 2 pi k n / N)
//
// N must be a power of two, N >= 1; other lengths address past the arrays (caller's
// duty, checked by no routine). Nothing is allocated; all routines are reentrant.
// Known weakness: the rotated twiddles accumulate rounding as O(c * eps) over a stage; the
// result's rms error relative to an exact DFT stays below 1e-13 up to N = 4096 (3e-14
// measured there), well inside what the analysis needs.
#pragma once

namespace zub {

// N      in      transform length, power of two >= 1
// x      in/out  [2N] interleaved complex values, transformed in place
void fftc(int N, double* x);
void ifftc(int N, double* x);

// re, im in/out  [N] real and imaginary parts, transformed in place
void fftr(int N, double* re, double* im);
void ifftr(int N, double* re, double* im);

// Transforms of real signals through a complex transform of half the length: the even and
// odd samples are read as the real and imaginary parts of N/2 complex values, transformed
// with fftc/ifftc, and separated with one twiddle rotation per bin pair; about half the
// work of fftc on the signal with zero imaginary parts, and the same bins up to rounding.
// N      in      transform length, power of two >= 2
// x      in/out  [N+2] realfft: N real samples in, bins 0..N/2 out (interleaved; the
//                imaginary parts of bins 0 and N/2 are 0). The bins above N/2 are the
//                conjugates of those below.
//                irealfft: bins 0..N/2 in (interleaved; imaginary parts of bins 0 and
//                N/2 ignored), N real samples out: the unscaled inverse of the Hermitian
//                spectrum, N times the signal whose realfft it is.
void realfft(int N, double* x);
void irealfft(int N, double* x);

// direction: -1 inverse, any other value forward. Returns 0.
int dofftc(int N, double* x, signed char direction);
int dofftr(int N, double* re, double* im, signed char direction);

}  // namespace zub
