#!/usr/bin/env python3
"""The top octaves at 48 kHz: where copy synthesis departs from the input above 8 kHz, and
what the settings that shape that band change there, against 0 to 8 kHz.

    PYTHONPATH=build/python python3 bench/band_study.py [WAV ...]

On alsa-utils' eight voice prompts (48 kHz) by default. For each setting, the input and its
aligned resynthesis (``synthesize(a, aligned=True)``) are compared frame by frame (25 ms
Hann frames every 5 ms, frames within 40 dB of the loudest), by band, with three measures:

- LSD: the log-spectral distance of bench/wideband_quality.py (RMS over the bins of the
  band of the difference of the log power spectra, dB). Random noise against random noise
  already reads about 8 dB here, so in noise-filled bands it mostly measures that floor.
- shape: the RMS over 1 kHz sub-bands of the difference of their log energies (dB), less
  the band's mean difference: how well the envelope's shape is kept, free of the noise's
  randomness, which the energy over a kilohertz averages out.
- level: the mean difference of the band's log energy, output less input (dB): too loud
  or too quiet.

Settings: the defaults (order 59, alpha 0.58), higher and lower orders, other warpings,
the other harmonic method, and the synthesis without the voicing stream.
"""
import glob
import sys

import numpy as np

import zub

PROMPTS = sorted(glob.glob("/usr/share/sounds/alsa/*_*.wav"))
BANDS = (("0-8 kHz", 0, 8000), ("8-24 kHz", 8000, 24000))


def frames_of(x, fs):
    """Power spectra (dB) of 25 ms Hann frames every 5 ms, and the bin frequencies."""
    n, hop = int(0.025 * fs), int(0.005 * fs)
    w = np.hanning(n)
    count = 1 + (len(x) - n) // hop
    idx = np.arange(n)[None, :] + hop * np.arange(count)[:, None]
    power = np.abs(np.fft.rfft(x[idx] * w, axis=1)) ** 2 + 1e-12
    return 10 * np.log10(power), np.fft.rfftfreq(n, 1 / fs)


def measures(x, y, fs):
    n = min(len(x), len(y))
    px, f = frames_of(x[:n], fs)
    py, _ = frames_of(y[:n], fs)
    energy = 10 * np.log10(np.sum(10 ** (px / 10), axis=1))
    keep = energy > energy.max() - 40
    out = {}
    for name, lo, hi in BANDS:
        band = (f >= lo) & (f < hi)
        lsd = np.sqrt(np.mean((px[:, band] - py[:, band]) ** 2, axis=1))
        edges = np.arange(lo, hi, 1000)
        ex = np.stack([10 * np.log10(np.sum(10 ** (px[:, (f >= e) & (f < e + 1000)] / 10), axis=1))
                       for e in edges], axis=1)
        ey = np.stack([10 * np.log10(np.sum(10 ** (py[:, (f >= e) & (f < e + 1000)] / 10), axis=1))
                       for e in edges], axis=1)
        d = ey - ex
        level = d.mean(axis=1)
        shape = np.sqrt(np.mean((d - level[:, None]) ** 2, axis=1))
        out[name] = (float(np.mean(lsd[keep])), float(np.mean(shape[keep])),
                     float(np.mean(level[keep])))
    return out


SETTINGS = (
    ("defaults (ccord 59, alpha 0.58)", {}, {}),
    ("ccord 79", {"ccord": 79}, {}),
    ("ccord 99", {"ccord": 99}, {}),
    ("ccord 49", {"ccord": 49}, {}),
    ("alpha 0.50", {"alpha": 0.50}, {}),
    ("alpha 0.66", {"alpha": 0.66}, {}),
    ("ccmeth 0", {"ccmeth": 0}, {}),
    ("no voicing stream", {}, {"novoicing": True}),
)


def profile(signals):
    """The level of the output less the input's, dB, per 1 kHz band from 0 to fs/2, mean
    over the frames kept: all, voiced (by the analysis of the input), unvoiced."""
    rows = {"all": [], "voiced": [], "unvoiced": []}
    for x, fs in signals:
        a = zub.analyze(x, fs)
        y = zub.synthesize(a, aligned=True)
        n = min(len(x), len(y))
        px, f = frames_of(x[:n], fs)
        py, _ = frames_of(y[:n], fs)
        energy = 10 * np.log10(np.sum(10 ** (px / 10), axis=1))
        keep = energy > energy.max() - 40
        edges = np.arange(0, fs // 2, 1000)
        d = np.stack([10 * np.log10(np.sum(10 ** (py[:, (f >= e) & (f < e + 1000)] / 10), axis=1))
                      - 10 * np.log10(np.sum(10 ** (px[:, (f >= e) & (f < e + 1000)] / 10), axis=1))
                      for e in edges], axis=1)
        # Spectral frame i is centred on sample i hop + 12.5 ms; the analysis frame nearest.
        centre = np.arange(len(energy)) * int(0.005 * fs) + int(0.025 * fs) // 2
        voiced = a.f0[np.clip(np.round(centre / a.period).astype(int), 0, a.f0.size - 1)] > 0
        rows["all"].append(d[keep])
        rows["voiced"].append(d[keep & voiced])
        rows["unvoiced"].append(d[keep & ~voiced])
    print("\nOutput less input by 1 kHz band, dB (defaults), from 0-1 kHz up:")
    for name, parts in rows.items():
        print(f"  {name:8s} " + " ".join(f"{v:+.1f}" for v in np.concatenate(parts).mean(axis=0)))


def main(files):
    signals = [zub.read_audio(p) for p in files]
    print(f"{len(files)} files at {signals[0][1]} Hz\n")
    print("| setting | " + " | ".join(f"{b[0]}: LSD / shape / level" for b in BANDS) + " |")
    print("|---|" + "---|" * len(BANDS))
    for name, analysis, synthesis in SETTINGS:
        rows = []
        for x, fs in signals:
            a = zub.analyze(x, fs, **analysis)
            if synthesis.get("novoicing"):
                a = a._replace(fv=None)
            y = zub.synthesize(a, aligned=True)
            rows.append(measures(x, y, fs))
        cells = []
        for band, _, _ in BANDS:
            m = np.mean([r[band] for r in rows], axis=0)
            cells.append(f"{m[0]:.2f} / {m[1]:.2f} / {m[2]:+.2f}")
        print(f"| {name} | " + " | ".join(cells) + " |", flush=True)
    profile(signals)


if __name__ == "__main__":
    main(sys.argv[1:] or PROMPTS)
