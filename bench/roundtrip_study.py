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

By stage: voices made of harmonics on a known envelope (four gliding formants and a
glottal tilt; f0 gliding), analysed with their true f0, give the error of the analysed
envelope against the true one at the harmonics (RMS and mean, dB, by band),
against what the cepstral order allows (the true envelope fitted at that order), and the
distance of three syntheses against the voice: from the true envelope (the synthesis
stage alone: harmonics and overlap-add), from the analysis with the true f0, and the
whole round trip. The noise stage is the "above fv" and unvoiced rows of the recordings.
"""
import glob
import os
import subprocess
import sys
import tempfile

import numpy as np
from wideband_quality import lsd  # the distance of the rate table, over a band

import zub

LFRAME = 80  # the known voices' frame shift at 16 kHz: the synthesis' delay


def frames(x, fs):
    L = int(round(0.025 * fs))
    step = int(round(0.005 * fs))
    N = 1 << (L - 1).bit_length()
    w = np.hanning(L + 2)[1:-1]
    starts = np.arange(0, len(x) - L, step)
    windowed = np.stack([x[s:s + L] * w for s in starts])
    p = 10 * np.log10(np.abs(np.fft.rfft(windowed, N, axis=1)) ** 2 + 1e-12)
    return p, N, starts + L // 2


def study(x, fs, floor):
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
    # The least distance a synthesis whose noise is as random as the input's could reach
    # with exact harmonics: the floor over each frame's noise bins (all of an unvoiced
    # frame's, those above fv of a voiced one), nothing elsewhere.
    share = np.mean(f[None, :] >= fv[:, None], axis=1)
    out["bound: noise bins at the floor, harmonics exact"] = (
        float(np.mean(floor * np.sqrt(share[keep]))), int(keep.sum()))
    return out


def noisefloor(fs):
    rng = np.random.default_rng(1)
    n = fs * 3
    p1, _, _ = frames(rng.standard_normal(n) * 0.1, fs)
    p2, _, _ = frames(rng.standard_normal(n) * 0.1, fs)
    return float(np.mean(np.sqrt(np.mean((p1 - p2) ** 2, axis=1))))


# --- By stage, on voices whose envelope is known --------------------------------------------------

# Formants gliding from one frequency to another over the signal: (from, to, bandwidth) in
# Hz; the higher ones of a neutral tract, about 1 kHz apart, up to beyond 8 kHz, since a
# cascade that stops at the fourth falls by 12 dB an octave for each resonance below and
# leaves the band above 4 kHz 100 dB down, where no recording has it.
FORMANTS = [(500, 700, 80), (1500, 1100, 100), (2500, 2400, 150), (3500, 3600, 200),
            (4500, 4500, 250), (5500, 5500, 300), (6500, 6500, 350), (7500, 7500, 400),
            (8500, 8500, 450)]


def envelope(f, share, fs):
    """The known envelope, natural-log amplitude in envelope units, at frequencies f (Hz)
    a share (0..1) of the way through: resonances in cascade and a tilt of -12 dB per octave
    above 300 Hz, which leaves 4-7 kHz some 40 dB below the first formant, as in vowels."""
    z = np.exp(-2j * np.pi * f / fs)
    h = np.ones_like(z)
    for lo, hi, bw in FORMANTS:
        p = np.exp(-np.pi * bw / fs) * np.exp(2j * np.pi * (lo + (hi - lo) * share) / fs)
        h = h * (1 - p) * (1 - np.conj(p)) / ((1 - p * z) * (1 - np.conj(p) * z))
    return np.log(np.abs(h)) - np.log1p((f / 300.0) ** 2) - 6.0


def known_voice(fs, f0a, f0b, cut=None, seconds=2.0, lframe=LFRAME):
    """A voice of harmonics below cut (Hz; fs/2 by default) on the known envelope, f0 gliding
    from f0a to f0b (Hz), at a peak of 0.5: the signal, f0 and the share of the way at each
    frame, and the natural log of the scale applied to the envelope. A cut below fs/2 is a
    band-limited recording's: nothing above it."""
    n = int(seconds * fs)
    share = np.arange(n) / n
    f0 = f0a * (f0b / f0a) ** share
    phase = 2 * np.pi * np.cumsum(f0) / fs
    x = np.zeros(n)
    cut = cut or 0.5 * fs
    for k in range(1, int(cut / f0a) + 1):
        fk = k * f0
        # A harmonic of amplitude A at f0 lies at ln(A / (2 sqrt(f0))) in envelope units.
        x += (fk < cut) * 2 * np.sqrt(f0) * np.exp(envelope(fk, share, fs)) * np.cos(k * phase)
    gain = 0.5 / np.abs(x).max()
    at = np.minimum(np.arange((n - 1) // lframe + 1) * lframe, n - 1)
    return x * gain, f0[at], share[at], np.log(gain)


def stages(fs, f0a, f0b, cut=None):
    """The round trip of a known voice split by stage: the envelope the order allows, the
    analysed envelope against the true one at the harmonics (what an analysis can see;
    by band), and the distance of syntheses from the true envelope, from the analysis with
    the true f0, and of the whole round trip."""
    x, f0, share, gain = known_voice(fs, f0a, f0b, cut)
    n_fft = 4096
    f = np.arange(n_fft // 2 + 1) * fs / n_fft
    true = np.stack([envelope(f, s, fs) for s in share]) + gain
    a = zub.analyze(x, fs, f0=f0)  # the true pitch: the envelope's stage alone
    got = zub.cc2env(a.cc, fs, n_fft=n_fft)
    top = min(0.45 * fs, cut or fs)
    # Every harmonic of every frame: its frequency and the errors there (dB).
    freqs, errors, fits = [], [], []
    cc_true = zub.env2cc(true, fs)
    fitted = zub.cc2env(cc_true, fs, n_fft=n_fft)
    for t in range(f0.size):
        fk = f0[t] * np.arange(1, int(top / f0[t]) + 1)
        freqs.append(fk)
        errors.append(np.interp(fk, f, got[t] - true[t]))
        fits.append(np.interp(fk, f, fitted[t] - true[t]))
    db = 20 / np.log(10)
    freqs, errors, fits = np.concatenate(freqs), np.concatenate(errors) * db, np.concatenate(fits) * db
    bias = float(errors.mean())

    def rms(v, lo=0.0, hi=top):
        b = (freqs >= lo) & (freqs < hi)
        return float(np.sqrt(np.mean(v[b] ** 2)))

    out = {"the order's fit of the true envelope": rms(fits),
           "analysed envelope against the true one": rms(errors),
           "  its mean (level)": bias}
    for name, lo, hi in (("0-2 kHz", 0, 2000), ("2-4 kHz", 2000, 4000),
                         ("4 kHz to the top", 4000, top)):
        out[f"  of which {name}"] = rms(errors, lo, hi)
    out["LSD, synthesis from the true envelope (analysed fv)"] = lsd(
        x, zub.synthesize(f0, cc_true, a.fv, fs), fs, 0, top, LFRAME)
    out["LSD, synthesis from the analysis (true f0)"] = lsd(
        x, zub.synthesize(f0, a.cc, a.fv, fs), fs, 0, top, LFRAME)
    out["LSD, whole round trip"] = lsd(x, zub.synthesize(zub.analyze(x, fs)), fs, 0, top, LFRAME)
    return out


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
            floor = noisefloor(fs)
            for p in paths:
                x, own = zub.read_audio(p)
                if own < fs:
                    continue  # not upsampled: nothing above its own band to measure
                if own != fs:
                    x = zub.resample(x, own, fs)
                used += 1
                for name, (d, count) in study(x, fs, floor).items():
                    rows.setdefault(name, []).append((d, count))
            print(f"\n{used} recordings at {fs // 1000} kHz; noise floor (two white noises) "
                  f"{floor:.2f} dB\n")
            print("| part | LSD (dB), mean over recordings | frames |")
            print("|---|---|---|")
            for name, vals in rows.items():
                print(f"| {name} | {np.mean([d for d, _ in vals]):.2f} | "
                      f"{sum(c for _, c in vals)} |")
    voices = {"low (100-130 Hz)": (100, 130), "high (200-250 Hz)": (200, 250),
              "low, band-limited to 7 kHz": (100, 130, 7000)}
    split = {name: stages(16000, *glide) for name, glide in voices.items()}
    print("\nBy stage, 16 kHz, voices of harmonics on a known envelope, measured up to 7.2 kHz "
          "(7 kHz band-limited; dB):\n")
    print("| stage | " + " | ".join(split) + " |")
    print("|---|" + "---|" * len(split))
    for row in next(iter(split.values())):
        print(f"| {row} | " + " | ".join(f"{v[row]:.2f}" for v in split.values()) + " |")


if __name__ == "__main__":
    main(sys.argv[1:])
