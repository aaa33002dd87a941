// Pitch analysis: conversion of f0 tracks between Hz and the stored log convention, and
// the prosody modifications applied to log-f0.
//
// Conventions of a track of nframes values:
//   Hz   f0 > 0 in Hz; 0 (or anything not > 0) is unvoiced
//   log  ln(f0/Hz) when strictly greater than LOGF0_UNVOICED; -1e10 is unvoiced
// -1e10 is exactly representable in single precision, so the unvoiced mark survives the
// float32 stream files unchanged.
#pragma once

#include <cstdint>

inline constexpr double LOGF0_UNVOICED = -1e10;

// track in/out [nframes]. Hz -> log: v > 0 becomes ln v, anything else (0, negative,
// NaN) the unvoiced mark. Returns 0.
int f02logf0(uint32_t nframes, double* track);
// log -> Hz: v > -1e10 becomes exp v, anything else (the mark, below it, NaN) 0.
int logf02f0(uint32_t nframes, double* track);
// Adds shift (ln of a pitch factor) to every voiced log value; shift 0 does nothing.
int shiftlogpitch(uint32_t nframes, double* track, double shift);
// Voiced log values v become m + factor*(v - m), m their mean: factor 0 flattens the
// contour, 2 doubles its excursions; factor 1 or no voiced frame leaves it untouched.
int scalelogpitchrange(uint32_t nframes, double* track, double factor);
