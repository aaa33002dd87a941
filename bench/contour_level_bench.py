#!/usr/bin/env python3
"""Output level of pitch contours edited frame by frame, through the package: whole-file
RMS against the unmodified synthesis (dB), per voice and rate, for the contour given as
``synthesize(a, f0=new)`` (the level kept) and as bare streams ``synthesize(new, a.cc,
a.fv, fs)`` (no analysed track to keep it by), beside ``fpitch`` for the factors.

    PYTHONPATH=build/python bench/contour_level_bench.py   (needs sox and alsa-utils)
"""
import pathlib
import subprocess
import sys
import tempfile

import numpy as np

import zub

TOP = pathlib.Path(__file__).resolve().parents[1]
PROMPT = "/usr/share/sounds/alsa/Front_Center.wav"
CHILD = ["pitch", "500"]  # as bench/level_bench.py: the female prompt 5 semitones up
VOICES = [("female", PROMPT, 16000, []), ("female", PROMPT, 48000, []),
          ("child-like", PROMPT, 16000, CHILD), ("child-like", PROMPT, 48000, CHILD)]
OTHER = TOP / "tests/data/librivox_0880.wav"  # a male speaker whose contour is copied


def contours(a, other):
    """name -> (new f0 in Hz, the fpitch that matches it or None)."""
    voiced = a.f0 > 0
    n = a.f0.size
    glide = np.where(voiced, a.f0 * np.exp(np.linspace(0, np.log(2), n)), 0.0)  # up an octave
    # Another speaker's voiced f0 values laid over this voicing, scaled to this mean.
    theirs = other.f0[other.f0 > 0]
    copied = np.zeros(n)
    copied[voiced] = np.resize(theirs, int(voiced.sum()))
    copied[voiced] *= np.exp(np.mean(np.log(a.f0[voiced])) - np.mean(np.log(theirs)))
    return {"x1.5": (a.f0 * 1.5, 1.5), "x2": (a.f0 * 2, 2.0), "glide": (glide, None),
            "copied": (copied, None)}


def db(y):
    return 10 * np.log10(np.mean(y ** 2))


def main():
    print("| voice | rate | contour | kept (dB) | fpitch (dB) | bare streams (dB) |")
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as tmp:
        for name, wav, rate, effects in VOICES:
            src = pathlib.Path(tmp) / "in.wav"
            subprocess.run(["sox", wav, "-r", str(rate), str(src), *effects], check=True)
            x, fs = zub.read_audio(src)
            a = zub.analyze(x, fs)
            o, _ = zub.read_audio(OTHER, fs=fs)
            other = zub.analyze(o, fs)
            base = db(zub.synthesize(a))
            for label, (new, factor) in contours(a, other).items():
                kept = db(zub.synthesize(a, f0=new)) - base
                bare = db(zub.synthesize(new, a.cc, a.fv, fs)) - base
                by = f"{db(zub.synthesize(a, fpitch=factor)) - base:+.2f}" if factor else "-"
                print(f"| {name} | {rate} | {label} | {kept:+.2f} | {by} | {bare:+.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
