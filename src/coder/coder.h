// Routines of the analysis program itself: help and argument messages, filling of long
// runs of identical samples with faint noise, and the cepstral scaling expected by
// HTS-style statistical synthesisers.
#pragma once

#include <cstdint>
#include <string>

// Prints the help text (base name of the program path in the usage line). Returns 0.
int plothelp(const std::string& program);

// Adds Gaussian noise of 1.3/32768 standard deviation (1.3 in 16-bit units) to every run
// of more than maxrun identical samples (any repeated value, not only zeros), so that
// digital silence and clipped stretches do not give the analysis -inf log spectra or
// singular fits. x in/out [n]. Returns 1 if any run was filled, 0 otherwise (also for
// maxrun 0).
int fillzeros(double* x, uint32_t n, uint32_t maxrun);
// x[i] += level * gaussrand() for every sample in order. Returns 0.
int addwhitenoise(double* x, uint32_t n, double level);
// Per frame of ccord+1 coefficients: c0 += 5, c1..c_ccord *= 2, the range a statistical
// synthesiser of the HTS kind models well; the synthesis program undoes it. Returns 0.
int htsadapteradhoc(double* cc, uint32_t ccord, uint32_t nframes);
