#!/usr/bin/env python3
"""Pitch tracking scored against exactly known truth, per condition, and real speech scored
against Praat.

    PYTHONPATH=build/python python3 bench/pitch_truth.py [--f0meth=M ...] [--f0acc=N ...]
                                                         [--seed=S]

Every tracker given (default both, 0 and 1) runs with every refinement given (default 0
and 2).

The ground-truth set is made here, from a seed, rather than stored: speech-like synthetic
voices at 16 kHz whose f0 and voicing are known at every 5 ms frame. A voice is a sum of
harmonics of a continuously varying f0 (phase integrated sample by sample), shaped by a
falling source tilt and three formant resonances that move from vowel to vowel, with
unvoiced stretches of shaped noise between voiced ones. Conditions:

  male, female, child      declarative contours (falling) in 85-155, 165-300, 250-450 Hz
  question                 rising contours
  vibrato                  5.5 Hz, +-3 %
  sweep                    glides over two octaves in a second
  breathy                  steeper tilt and aspiration noise 6 dB below the harmonics
  white-20/10/5            white noise at 20, 10 and 5 dB SNR (over the whole utterance)
  babble-20/10/5           four other voices (other f0, other vowels) at those SNRs
  transitions              voiced stretches of 40-120 ms between unvoiced ones
  low-level                the whole utterance 50 dB below full scale
  silence                  stretches of digital silence between the voiced ones

A frame is voiced in the truth when its centre lies in a voiced stretch. Scores over the
frames of a condition:

  VDE  share of frames whose voicing decision differs from the truth
  GPE  share of the frames voiced in both whose f0 is off by more than 20 %
  FPE  mean absolute error in cents over the frames voiced in both without a gross error
  FFE  share of all frames with a voicing error or a gross pitch error

The real speech is the three recordings of tests/data against their Praat tracks (frames
matched within 2.5 ms), scored the same way with Praat as the reference.
"""
import pathlib
import sys

import numpy as np

import zub

FS = 16000
LFRAME = 80
DATA = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data"

# Formant frequencies (Hz) of a few vowels; bandwidths grow with frequency.
VOWELS = [(730, 1090, 2440), (270, 2290, 3010), (300, 870, 2240), (530, 1840, 2480),
          (640, 1190, 2390), (490, 1350, 1690)]


def envelope(freqs, formants, tilt):
    """Linear amplitude at freqs (Hz) of a source tilt (dB per octave above 100 Hz) times
    three resonances."""
    f = np.maximum(freqs, 1.0)
    gain = 10 ** (tilt * np.log2(np.maximum(f, 100.0) / 100.0) / 20)
    for fc in formants:
        bw = 50 + 0.05 * fc
        gain = gain * fc ** 2 / np.sqrt((fc ** 2 - f ** 2) ** 2 + (bw * f) ** 2)
    return gain


def segments(rng, seconds, kind):
    """Voiced stretches [(start, end)] in seconds over an utterance."""
    out, t = [], rng.uniform(0.05, 0.15)
    while t < seconds - 0.2:
        length = rng.uniform(0.04, 0.12) if kind == "transitions" else rng.uniform(0.2, 0.5)
        end = min(t + length, seconds - 0.05)
        out.append((t, end))
        t = end + (rng.uniform(0.03, 0.1) if kind == "transitions" else rng.uniform(0.06, 0.2))
    return out


def contour(rng, n, kind, lo, hi):
    """f0 in Hz at every sample of an utterance of n samples."""
    t = np.arange(n) / FS
    base = rng.uniform(lo, hi)
    span = rng.uniform(0.15, 0.35)
    if kind == "question":
        f0 = base * (1 - span / 2) * np.exp(span * (t / t[-1]) ** 2)
    elif kind == "sweep":
        f0 = 100 * 4 ** (0.5 - 0.5 * np.cos(2 * np.pi * t / 2.0))  # 100 -> 400 Hz in 1 s
    else:
        f0 = base * (1 + span / 2) * np.exp(-span * t / t[-1])
    f0 = f0 * (1 + 0.03 * np.sin(2 * np.pi * rng.uniform(2, 4) * t + rng.uniform(0, 6)))
    if kind == "vibrato":
        f0 = f0 * (1 + 0.03 * np.sin(2 * np.pi * 5.5 * t))
    # Within the tracker's default search range (60-500 Hz), so that its limits cause no error.
    return np.clip(f0, max(65.0, lo * 0.8) if kind != "sweep" else 90,
                   min(480.0, hi * 1.2) if kind != "sweep" else 420)


def voice(rng, seconds, kind, lo, hi, breathy=False):
    """(signal, f0 per sample, voiced mask per sample) of one synthetic utterance."""
    n = int(seconds * FS)
    f0 = contour(rng, n, kind, lo, hi)
    voiced = np.zeros(n, bool)
    for a, b in segments(rng, seconds, kind):
        voiced[int(a * FS):int(b * FS)] = True
    phase = 2 * np.pi * np.cumsum(f0) / FS
    # Formants drift from vowel to vowel every 150-300 ms; envelopes computed per 10 ms block.
    targets = [VOWELS[rng.integers(len(VOWELS))] for _ in range(int(seconds / 0.15) + 2)]
    tilt = -18.0 if breathy else -12.0
    x = np.zeros(n)
    block = FS // 100
    for s in range(0, n, block):
        e = min(n, s + block)
        pos = s / FS / 0.2
        i = int(pos)
        w = pos - i
        formants = [(1 - w) * a + w * b for a, b in zip(targets[i], targets[i + 1])]
        k = np.arange(1, int((FS / 2 - 100) / f0[s:e].max()) + 1)
        amps = envelope(k * f0[s:e].mean(), formants, tilt)
        x[s:e] = np.sum(amps[:, None] * np.cos(k[:, None] * phase[None, s:e]), axis=0)
    # Smooth onsets and offsets of voicing (10 ms), noise in the unvoiced stretches.
    ramp = np.convolve(voiced.astype(float), np.hanning(161) / np.hanning(161).sum(), "same")
    noise = rng.standard_normal(n)
    shaped = np.fft.rfft(noise) * envelope(np.fft.rfftfreq(n, 1 / FS), (2500, 4500, 6000), 0.0)
    unvoiced = np.fft.irfft(shaped, n)
    level = np.sqrt(np.mean(x[voiced] ** 2)) if voiced.any() else 1.0
    unvoiced *= 0.1 * level / np.sqrt(np.mean(unvoiced ** 2))
    y = ramp * x + (1 - ramp) * unvoiced
    if breathy:
        asp = rng.standard_normal(n)
        asp = np.convolve(asp, [1, -0.9], "same")
        asp *= 0.5 * level / np.sqrt(np.mean(asp ** 2)) * (1 + 0.5 * np.cos(phase))
        y = y + ramp * asp
    return y, f0, voiced


def utterance(rng, condition):
    """(signal on +-1, f0 truth per frame in Hz with 0 unvoiced)."""
    ranges = {"male": (85, 155), "female": (165, 300), "child": (250, 450)}
    lo, hi = ranges.get(condition, ranges[["male", "female"][rng.integers(2)]])
    kind = condition if condition in ("question", "vibrato", "sweep", "transitions") else "plain"
    y, f0, voiced = voice(rng, 2.0, kind, lo, hi, breathy=condition == "breathy")
    if condition.startswith("white") or condition.startswith("babble"):
        snr = float(condition.split("-")[1])
        if condition.startswith("white"):
            noise = rng.standard_normal(y.size)
        else:
            noise = sum(voice(rng, 2.0, "plain", *ranges[["male", "female"][j % 2]])[0]
                        for j in range(4))
        noise *= np.sqrt(np.mean(y ** 2) / np.mean(noise ** 2)) * 10 ** (-snr / 20)
        y = y + noise
    if condition == "silence":
        # Unvoiced stretches become digital silence.
        y = np.where(voiced, y, 0.0)
    y = y / np.max(np.abs(y)) * (10 ** (-50 / 20) if condition == "low-level" else 0.7)
    y = np.round(y * 32768) / 32768  # 16-bit samples, as a file would hold them
    frames = (y.size - 1) // LFRAME + 1
    centres = np.arange(frames) * LFRAME
    truth = np.where(voiced[centres], f0[centres], 0.0)
    return y, truth


CONDITIONS = ["male", "female", "child", "question", "vibrato", "sweep", "breathy", "white-20",
              "white-10", "white-5", "babble-20", "babble-10", "babble-5", "transitions",
              "low-level", "silence"]


def scores(estimate, truth):
    ev, tv = estimate > 0, truth > 0
    both = ev & tv
    ratio = np.where(both, estimate / np.where(tv, truth, 1.0), 1.0)
    gross = both & (np.abs(ratio - 1) > 0.2)
    fine = both & ~gross
    return dict(frames=truth.size, vde=np.mean(ev != tv),
                gpe=gross.sum() / max(1, both.sum()),
                fpe=float(np.mean(np.abs(1200 * np.log2(ratio[fine])))) if fine.any() else 0.0,
                ffe=(np.sum(ev != tv) + gross.sum()) / truth.size)


def track(y, f0meth, f0acc):
    f0 = zub.pitch(y, FS, f0meth=f0meth)
    if f0acc:
        fv = zub.voicing(y, f0, FS)
        f0 = zub.refine_pitch(y, f0, fv, FS, f0acc=f0acc, f0meth=f0meth)
    return f0


def praat(name, frames):
    """Praat's track of a recording on this frame grid (nearest frame within 2.5 ms)."""
    t, f = np.loadtxt(DATA / f"{name}.praat.f0", unpack=True)
    ours = np.arange(frames) * LFRAME / FS
    i = np.clip(np.searchsorted(t, ours), 1, t.size - 1)
    i = np.where(np.abs(t[i - 1] - ours) < np.abs(t[i] - ours), i - 1, i)
    return np.where(np.abs(t[i] - ours) <= 0.0025, f[i], 0.0), np.abs(t[i] - ours) <= 0.0025


def row(name, s):
    return (f"| {name} | {s['frames']} | {100 * s['vde']:.1f} | {100 * s['gpe']:.1f} | "
            f"{s['fpe']:.1f} | {100 * s['ffe']:.1f} |")


def main(argv):
    methods = [int(a.split("=")[1]) for a in argv if a.startswith("--f0meth=")] or [0, 1]
    refinements = [int(a.split("=")[1]) for a in argv if a.startswith("--f0acc=")] or [0, 2]
    settings = [(m, r) for m in methods for r in refinements]
    seed = next((int(a.split("=")[1]) for a in argv if a.startswith("--seed=")), 2026)
    per = 8  # utterances of 2 s per condition
    sets = {}
    for c, condition in enumerate(CONDITIONS):
        rng = np.random.default_rng([seed, c])
        sets[condition] = [utterance(rng, condition) for _ in range(per)]
    for f0meth, f0acc in settings:
        print(f"\nThe tracker --f0meth={f0meth} with --f0acc={f0acc}; {per} utterances of 2 s "
              f"per condition, seed {seed}\n")
        print("| Condition | Frames | VDE (%) | GPE (%) | FPE (cents) | FFE (%) |")
        print("|---|---|---|---|---|---|")
        everything = ([], [])
        for condition, items in sets.items():
            est = np.concatenate([track(y, f0meth, f0acc) for y, _ in items])
            truth = np.concatenate([t for _, t in items])
            everything[0].append(est)
            everything[1].append(truth)
            print(row(condition, scores(est, truth)))
        print(row("**all**", scores(np.concatenate(everything[0]), np.concatenate(everything[1]))))
        print("\nReal speech against Praat:\n")
        print("| Recording | Frames | VDE (%) | GPE (%) | FPE (cents) | FFE (%) |")
        print("|---|---|---|---|---|---|")
        for name in ("cards_001", "librivox_0880", "librivox_0930"):
            y, _ = zub.read_audio(DATA / f"{name}.wav")
            est = track(y, f0meth, f0acc)
            ref, matched = praat(name, est.size)
            print(row(name, scores(est[matched], ref[matched])))


if __name__ == "__main__":
    main(sys.argv[1:])
