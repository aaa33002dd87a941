#!/usr/bin/env python3
"""Where the round trip's distance lies: the log-spectral distance of analysis then
synthesis (defaults), split by band, by the frame's voicing frequency, and by frame
class, over real recordings at 16 kHz (the bundled ones and alsa-utils' prompts resampled)
and at 48 kHz (the prompts).

    PYTHONPATH=build/python python3 bench/roundtrip_study.py [WAV ...]

The distance is the one of bench/wideband_quality.py: 25 ms Hann frames every 5 ms, the
RMS difference of the log power spectra in dB over a band, the output one frame shift
later (the synthesis' delay), frames within 40 dB of the loudest. Frame classes follow
the analysis of the input: voiced (the frame and two on each side voiced), unvoiced (all
five unvoiced), transitions (the rest), and onsets (frame level 6 dB above that of 20 ms
before; they overlap the others). "below fv" and "above fv" split each voiced frame's
bins at its maximum voiced frequency (harmonics below, noise above); unvoiced frames are
all noise. The noise floor is the distance between two independent white noises of the
same level through the same measure: a synthesis whose noise is as random as the input's
cannot come below it in noise bins.
"""
import glob
import os
import subprocess
import sys
import tempfile

import numpy as np

import zub


def frames(x, fs):
    L = int(round(0.025 * fs))
    step = int(round(0.005 * fs))
    N = 1 << (L - 1).bit_length()
    w = np.hanning(L + 2)[1:-1]
    starts = np.arange(0, len(x) - L, step)
    windowed = np.stack([x[s:s + L] * w for s in starts])
    p = 10 * np.log10(np.abs(np.fft.rfft(windowed, N, axis=1)) ** 2 + 1e-12)
    return p, N, starts + L // 2


def study(x, fs):
    a = zub.analyze(x, fs)
    y = zub.synthesize(a)
    delay = a.lframe
    n = min(len(x), len(y) - delay)
    px, N, centres = frames(x[:n], fs)
    py, _, _ = frames(y[delay:delay + n], fs)
    f = np.arange(N // 2 + 1) * fs / N
    level = 10 * np.log10(np.sum(10 ** (px / 10), axis=1))
    keep = level > level.max() - 40
    k = np.clip(np.round(centres / a.lframe).astype(int), 0, a.f0.size - 1)
    voiced = a.f0 > 0
    pad = np.pad(voiced, 2, mode="edge")
    around = np.stack([pad[i:i + voiced.size] for i in range(5)])
    fclass = np.where(around.all(0), "voiced", np.where(~around.any(0), "unvoiced", "transition"))
    cls = fclass[k]
    onset = np.zeros(len(level), bool)
    onset[4:] = level[4:] > level[:-4] + 6
    sq = (px - py) ** 2
    fv = np.where(voiced[k], a.fv[k], 0.0)
    out = {}

    def put(name, mask_frames, mask_bins):
        sel = keep & mask_frames
        if not sel.any():
            return
        if mask_bins.ndim == 1:
            d = np.sqrt(np.mean(sq[sel][:, mask_bins], axis=1))
        else:
            m = mask_bins[sel]
            counts = m.sum(1)
            ok = counts > 0
            d = np.sqrt((sq[sel] * m).sum(1)[ok] / counts[ok])
        out[name] = (float(np.mean(d)), int(sel.sum()))

    top = fs / 2
    allf = np.ones(len(level), bool)
    put("whole band", allf, f <= top)
    put("0-4 kHz", allf, f <= 4000)
    put("4-8 kHz", allf, (f > 4000) & (f <= 8000))
    if top > 8000:
        put("8 kHz-fs/2", allf, f > 8000)
    below = f[None, :] < fv[:, None]
    put("below fv (voiced frames)", voiced[k], below)
    put("above fv (voiced frames)", voiced[k], ~below & (f[None, :] <= top))
    for c in ("voiced", "unvoiced", "transition"):
        put(f"{c} frames", cls == c, f <= top)
    put("onsets", onset, f <= top)
    return out


def noisefloor(fs):
    rng = np.random.default_rng(1)
    n = fs * 3
    p1, _, _ = frames(rng.standard_normal(n) * 0.1, fs)
    p2, _, _ = frames(rng.standard_normal(n) * 0.1, fs)
    return float(np.mean(np.sqrt(np.mean((p1 - p2) ** 2, axis=1))))


def main(argv):
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    prompts = sorted(p for p in glob.glob("/usr/share/sounds/alsa/*.wav")
                     if not p.endswith("Noise.wav"))
    bundled = [os.path.join(top, p) for p in ("tests/data/cards_001.wav",
                                              "tests/data/librivox_0880.wav",
                                              "tests/data/librivox_0930.wav",
                                              "examples/librivox_0870.wav")]
    paths = argv or bundled + prompts
    with tempfile.TemporaryDirectory() as tmp:
        for fs in (16000, 48000):
            rows, used = {}, 0
            for p in paths:
                x, own = zub.read_audio(p)
                if own < fs:
                    continue  # not upsampled: nothing above its own band to measure
                if own != fs:
                    x = zub.resample(x, own, fs)
                used += 1
                for name, (d, count) in study(x, fs).items():
                    rows.setdefault(name, []).append((d, count))
            print(f"\n{used} recordings at {fs // 1000} kHz; noise floor (two white noises) "
                  f"{noisefloor(fs):.2f} dB\n")
            print("| part | LSD (dB), mean over recordings | frames |")
            print("|---|---|---|")
            for name, vals in rows.items():
                print(f"| {name} | {np.mean([d for d, _ in vals]):.2f} | "
                      f"{sum(c for _, c in vals)} |")


if __name__ == "__main__":
    main(sys.argv[1:])
