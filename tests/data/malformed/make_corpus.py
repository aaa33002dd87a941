#!/usr/bin/env python3
"""Writes the malformed-input corpus of this folder (run from here: python3 make_corpus.py).

Every file is small and made byte by byte; README.md says what each one is and what the
programs must do with it.
"""
import os
import struct
import subprocess
import tempfile

GOOD = bytes(range(0, 200, 2)) * 20  # 2000 bytes of samples


def wav(data, riff=None, fmtsize=16, tag=1, channels=1, rate=16000, bits=16, datasize=None, extra=b""):
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    fmt += b"\0" * (fmtsize - 16) if fmtsize >= 16 else b""
    body = b"WAVE" + b"fmt " + struct.pack("<I", fmtsize) + fmt[: max(fmtsize, 0)] + extra
    body += b"data" + struct.pack("<I", len(data) if datasize is None else datasize) + data
    return b"RIFF" + struct.pack("<I", len(body) if riff is None else riff) + body


def floats(values):
    return struct.pack(f"<{len(values)}f", *values)


def extensible(data, subformat):
    """WAVE_FORMAT_EXTENSIBLE, 16-bit mono, with the given 16-byte subformat GUID."""
    ext = struct.pack("<HHI", 22, 16, 4) + subformat
    return wav(data, tag=0xFFFE, fmtsize=16, extra=b"")[:16] + struct.pack("<I", 40) + \
        wav(data, tag=0xFFFE)[20:36] + ext + wav(data)[36:]


def flac(data):
    """The 16 kHz 16-bit samples as FLAC (made by sox, which must be installed)."""
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.wav"), os.path.join(d, "out.flac")
        with open(src, "wb") as f:
            f.write(wav(data))
        subprocess.run(["sox", src, dst], check=True)
        with open(dst, "rb") as f:
            return f.read()


SPEECHLIKE = b"".join(struct.pack("<h", int(8000 * ((i * 7919) % 200 - 100) / 100)) for i in range(16000))
UNKNOWN_GUID = bytes(range(16))

files = {
    "header_cut_20.wav": wav(GOOD)[:20],
    "header_cut_43.wav": wav(GOOD)[:43],
    "data_size_beyond_file.wav": wav(GOOD[:400], datasize=0xFFFFFF00),
    "riff_size_beyond_file.wav": wav(GOOD, riff=0xFFFFFFF0),
    "list_chunk_before_data.wav": wav(GOOD, extra=b"LIST" + struct.pack("<I", 4) + b"INFO"),
    # Parts of 4 GiB - 1 and - 17 bytes inside a LIST chunk: libsndfile 1.2 takes the second
    # as a jump backwards and loops for minutes.
    "list_part_size_huge.wav": wav(GOOD, extra=b"LIST" + struct.pack("<I", 28) + b"INFO" +
                                   b"abcd" + struct.pack("<I", 0xFFFFFFFF) +
                                   b"abcd" + struct.pack("<I", 0xFFFFFFEF) + b"\0" * 8),
    "zero_length_data.wav": wav(b""),
    "one_byte_data.wav": wav(b"\x01"),
    "stereo.wav": wav(GOOD, channels=2),
    "rate_44100.wav": wav(GOOD, rate=44100),
    "float_samples.wav": wav(GOOD, tag=3, bits=32),
    "fmt_size_huge.wav": wav(GOOD, fmtsize=16)[:16] + struct.pack("<I", 0xFFFFFFF0) + wav(GOOD)[20:],
    "not_riff.wav": b"RIFX" + wav(GOOD)[4:],
    "empty.wav": b"",
    "float_nan.wav": wav(floats([0.1] * 50 + [float("nan")] + [0.1] * 49), tag=3, bits=32),
    "extensible_unknown_subformat.wav": extensible(GOOD, UNKNOWN_GUID),
    "rate_96000.wav": wav(GOOD * 10, rate=96000),
    "rate_4000.wav": wav(GOOD * 10, rate=4000),
    "channels_zero.wav": wav(GOOD, channels=0),
    "flac_garbage.flac": b"fLaC" + bytes((i * 37) % 256 for i in range(600)),
    "flac_cut_header.flac": flac(SPEECHLIKE)[:3000],
    "flac_cut_half.flac": flac(SPEECHLIKE)[:-len(flac(SPEECHLIKE)) // 2],
    "aiff_cut.aiff": b"FORM" + struct.pack(">I", 4000) + b"AIFFCOMM" + struct.pack(">I", 18) + b"\0\1",
    "ogg_garbage.ogg": b"OggS" + bytes((i * 53) % 256 for i in range(600)),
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
