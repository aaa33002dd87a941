// WAV files: RIFF WAVE, PCM, mono, 16000 Hz, 16 bits per sample.
//
// Reading maps a 16-bit value s to s/32768 (range -1 .. 32767/32768); writing maps x to
//   32767 for x >= 32767/32768, -32768 for x <= -1, 0 for NaN, else trunc(x*32768),
// so reading a file and writing its samples back reproduces it. The reader takes the
// fields in file order and refuses at the first mismatch: "RIFF", size (ignored),
// "WAVE", "fmt " (must come first), chunk size (extra bytes after the 16 of PCM skipped),
// tag 1, 1 channel, 16000 Hz, byte rate and block align (ignored), 16 bits, then "data"
// directly (any chunk between format and data is refused) with a non-zero size. A file
// that ends inside the header is refused; a data chunk claiming more bytes than the file
// holds yields the samples present. An odd last data byte is ignored.
//
// Files are written with the canonical 44-byte header, through writefilereplacing (see
// fdoubleio.h), so a failed write never leaves a truncated file behind.
//
// Kept as API though no program, the binding or an example calls them (each has its test):
// wavwritem1616, wavshort2double. They are the 16 kHz writer of the first version and the
// sample conversion, for callers that hold 16-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zub {

class replacementset;

// The most samples a file can hold: the RIFF size field (32 bits) counts 36 header bytes
// and 2 bytes a sample.
inline constexpr uint32_t WAV_MAX_SAMPLES = (0xffffffffu - 36) / 2;

// samples out  replaced by the samples, full scale +-1
// Returns the sample count (> 0), or 0 on any failure (samples left empty).
uint32_t wavreadm1616(const std::string& name, std::vector<double>& samples);

// samples  in/out  [count]; normalise = 1 first scales them in place so that the peak is
//                  0.99 of full scale; copy = 1 converts into a temporary array, any other
//                  value converts in place: the first 2*count bytes of samples then hold
//                  the little-endian 16-bit values and no longer valid doubles.
// Returns count, or 0 when the file cannot be created or written completely, or count
// is too large for a WAV header.
uint32_t wavwritem1616(const std::string& name, double* samples, uint32_t count, uint8_t normalise,
                       uint8_t copy);

// The same at any rate (1 .. 2^31 - 1 Hz): the header names rate; 0 for any other.
// With a set, the file is held there until its commit (fdoubleio.h).
uint32_t wavwritem16(const std::string& name, double* samples, uint32_t count, uint32_t rate,
                     uint8_t normalise, uint8_t copy, replacementset* set = nullptr);

// The parts of what wavwritem16 writes, for writers that give the samples in blocks: the
// 44-byte header of count samples at rate, and count samples as little-endian 16-bit
// values in bytes [2 count] (bytes may be samples itself: the conversion runs upwards).
inline constexpr uint32_t WAV_PCM16_HEADER_BYTES = 44;
void wavpcm16header(unsigned char* header, uint32_t count, uint32_t rate);
void wavpcm16encode(const double* samples, size_t count, unsigned char* bytes);

int wavshort2double(uint32_t count, const int16_t* shorts, double* doubles);  // s/32768
int wavdouble2short(uint32_t count, const double* doubles, int16_t* shorts);  // table above
// Samples that the 16-bit conversion has to clip rather than truncate: x >= 1 or
// x <= -32769/32768 (NaN is not counted). samples in [count], full scale +-1.
uint32_t wavcountclipped(const double* samples, uint32_t count);
// Multiplies every sample by 0.99/peak; an all-zero (or NaN-only) signal is left as it is.
int wavampnormalize(double* samples, uint32_t count);

}  // namespace zub
