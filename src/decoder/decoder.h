// Routines of the synthesis program itself: help and argument messages and the undoing of
// the HTS-style cepstral scaling of the analysis program.
#pragma once

#include <cstdint>
#include <string>

int plothelp(const std::string& program);   // prints the help text; returns 0
// The first value of a cepstral stream (count values, as read) that no analysis writes:
// non-finite, or beyond +-kMaxStreamCoefficient. count when there is none.
constexpr double kMaxStreamCoefficient = 100.0;  // ln amplitude; real speech stays within 40
uint32_t findbadcc(const double* cc, uint32_t count);
// The first value of a voicing stream outside 0 .. fs/2 Hz (or non-finite); count if none.
uint32_t findbadfv(const double* fv, uint32_t count, double fs);
// Per frame of ccord+1 coefficients: c0 -= 5, c1..c_ccord *= 0.5, the inverse of the
// analysis program's scaling. Returns 0.
int invhtsadapteradhoc(double* cc, uint32_t ccord, uint32_t nframes);
