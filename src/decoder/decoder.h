// Routines of the synthesis program itself: help and argument messages and the undoing of
// the HTS-style cepstral scaling of the analysis program.
#pragma once

#include <cstdint>
#include <string>

int plothelp(const std::string& program);   // prints the help text; returns 0
int argcerror(const std::string& program);  // prints the argument error; returns 0
// Per frame of ccord+1 coefficients: c0 -= 5, c1..c_ccord *= 0.5, the inverse of the
// analysis program's scaling. Returns 0.
int invhtsadapteradhoc(double* cc, uint32_t ccord, uint32_t nframes);
