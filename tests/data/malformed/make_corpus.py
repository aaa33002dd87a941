#!/usr/bin/env python3
"""Writes the malformed-input corpus of this folder (run from here: python3 make_corpus.py).

Every file is small and made byte by byte; README.md says what each one is and what the
programs must do with it.
"""
import struct

GOOD = bytes(range(0, 200, 2)) * 20  # 2000 bytes of samples


def wav(data, riff=None, fmtsize=16, tag=1, channels=1, rate=16000, bits=16, datasize=None, extra=b""):
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    fmt += b"\0" * (fmtsize - 16) if fmtsize >= 16 else b""
    body = b"WAVE" + b"fmt " + struct.pack("<I", fmtsize) + fmt[: max(fmtsize, 0)] + extra
    body += b"data" + struct.pack("<I", len(data) if datasize is None else datasize) + data
    return b"RIFF" + struct.pack("<I", len(body) if riff is None else riff) + body


def floats(values):
    return struct.pack(f"<{len(values)}f", *values)


files = {
    "header_cut_20.wav": wav(GOOD)[:20],
    "header_cut_43.wav": wav(GOOD)[:43],
    "data_size_beyond_file.wav": wav(GOOD[:400], datasize=0xFFFFFF00),
    "riff_size_beyond_file.wav": wav(GOOD, riff=0xFFFFFFF0),
    "list_chunk_before_data.wav": wav(GOOD, extra=b"LIST" + struct.pack("<I", 4) + b"INFO"),
    "zero_length_data.wav": wav(b""),
    "one_byte_data.wav": wav(b"\x01"),
    "stereo.wav": wav(GOOD, channels=2),
    "rate_44100.wav": wav(GOOD, rate=44100),
    "float_samples.wav": wav(GOOD, tag=3, bits=32),
    "fmt_size_huge.wav": wav(GOOD, fmtsize=16)[:16] + struct.pack("<I", 0xFFFFFFF0) + wav(GOOD)[20:],
    "not_riff.wav": b"RIFX" + wav(GOOD)[4:],
    "empty.wav": b"",
    "empty.lf0": b"",
    "one_byte.lf0": b"\x00",
    "three_bytes.lf0": b"\x00\x00\x80",
    "nan.lf0": floats([float("nan")] * 100),
    "inf.lf0": floats([float("inf"), float("-inf")] * 50),
    "nan.cc": floats([float("nan")] * 4000),
    "inf.cc": floats([float("inf"), -1e38, 1e38, float("-inf")] * 1000),
    "nan.fv": floats([float("nan")] * 100),
    "short.fv": floats([3000.0] * 99),
    "voiced.lf0": floats([4.6] * 100),
    "flat.cc": floats([-1.0] + [0.0] * 39) * 100,
    "mismatched.cc": floats([0.0] * 4001),
    "three_bytes.cc": b"\x00\x00\x80",
}
for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
print(f"{len(files)} files written")
