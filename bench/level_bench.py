#!/usr/bin/env python3
"""Output level under modification: whole-file RMS of zubdecoder's output with each
modification against the unmodified synthesis (dB), per voice and rate. The level should
follow the envelope, not the pitch, the contour, the duration or the warping.

    bench/level_bench.py [BUILD]        (default build/; needs sox and alsa-utils' prompts)
"""
import pathlib
import subprocess
import sys
import tempfile
import wave

import numpy as np

TOP = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else TOP / "build")
PROMPT = "/usr/share/sounds/alsa/Front_Center.wav"
# A child's voice in place of a recording of one: the female prompt raised by 5 semitones
# with sox's pitch effect, which moves the formants with the harmonics (f0 about 270 Hz,
# formants a third higher, as children's are).
CHILD = ["pitch", "500"]
VOICES = [  # name, recording, analysis rate, sox effects
    ("female (alsa Front_Center)", PROMPT, 16000),
    ("female (alsa Front_Center)", PROMPT, 48000),
    ("child-like (Front_Center, +5 semitones)", PROMPT, 16000, CHILD),
    ("child-like (Front_Center, +5 semitones)", PROMPT, 48000, CHILD),
    ("male (librivox_0880)", TOP / "tests/data/librivox_0880.wav", 16000),
    ("male (librivox_0880)", TOP / "tests/data/librivox_0880.wav", 48000),
    ("cards_001", TOP / "tests/data/cards_001.wav", 16000),
]
CHANGES = ["--fpitch=0.5", "--fpitch=0.75", "--fpitch=1.5", "--fpitch=2", "--fvpitch=0",
           "--fvpitch=2", "--fdur=0.9", "--fdur=1.1", "--fwarp=-0.1", "--fwarp=0.1"]


def level(path):
    with wave.open(str(path)) as w:
        y = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float)
    return 10 * np.log10(np.mean(y ** 2))


def main():
    coder, decoder = BUILD / "src/coder/zubcoder", BUILD / "src/decoder/zubdecoder"
    print("| voice | rate | " + " | ".join(c.lstrip("-") for c in CHANGES) + " |")
    print("|---|---" + "|---" * len(CHANGES) + "|")
    with tempfile.TemporaryDirectory() as tmp:
        t = pathlib.Path(tmp)
        for name, wav, rate, *effects in VOICES:
            src = t / "in.wav"
            subprocess.run(["sox", str(wav), "-r", str(rate), str(src),
                            *(effects[0] if effects else [])], check=True)
            streams = [str(t / "a.lf0"), str(t / "a.cc"), str(t / "a.fv")]
            subprocess.run([str(coder), str(src), *streams], check=True, capture_output=True)

            def synth(*change):
                subprocess.run([str(decoder), *streams, str(t / "y.wav"), *change], check=True,
                               capture_output=True)
                return level(t / "y.wav")

            base = synth()
            cells = [f"{synth(c) - base:+.2f}" for c in CHANGES]
            print(f"| {name} | {rate // 1000} kHz | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
