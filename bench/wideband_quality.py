#!/usr/bin/env python3
"""Round trips at every common rate on real wideband speech, and the same recording's pitch
at 16 and 48 kHz.

    PYTHONPATH=build/python python3 bench/wideband_quality.py [--orders] [WAV ...]

The recordings (default: the 48 kHz voice prompts of Debian's alsa-utils) are resampled by
sox to 8, 11.025, 16, 22.05, 24, 32, 44.1 and 48 kHz, analysed with each rate's defaults and
synthesised back. Per rate: log-spectral distance (25 ms Hann frames every 5 ms, frames
within 40 dB of the loudest) over 0-8 kHz (0 to fs/2 below 16 kHz) and over the whole band;
mel-cepstral distance of the output re-analysed (one frame later, the synthesis' delay);
level difference of output against input (dB RMS); voicing agreement and f0 within 20 %
of the re-analysis. The filters: the formant range (mean over voiced frames of the 90th
minus the 10th percentile of the re-analysed log envelope over 200 Hz - 4 kHz, dB) with
--fpfilt=1 against 0; the level change with --floud=1 (dB RMS over 0-8 kHz); the spread
of the frame levels over 0-8 kHz (95th minus 5th percentile over the frames within 40 dB
of the loudest, dB) with
--fdrc=1 against 0. --orders also compares cepstral orders 39, 49 and 59 at the wideband
rates, the measurement behind their default orders.
"""
import glob
import os
import subprocess
import sys
import tempfile

import numpy as np

import zub

RATES = [8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000]


def load(path, fs, tmp):
    out = os.path.join(tmp, f"{os.path.basename(path)}.{fs}.wav")
    if not os.path.exists(out):
        subprocess.run(["sox", path, "-r", str(fs), "-b", "16", out], check=True)
    return zub.read_audio(out)[0]


def spectra(x, fs):
    L = int(round(0.025 * fs))
    step = int(round(0.005 * fs))
    N = 1 << (L - 1).bit_length()
    w = np.hanning(L + 2)[1:-1]
    frames = np.stack([x[s:s + L] * w for s in range(0, len(x) - L, step)])
    return 10 * np.log10(np.abs(np.fft.rfft(frames, N, axis=1)) ** 2 + 1e-12), N


def lsd(x, y, fs, lo, hi, delay):
    n = min(len(x), len(y) - delay)
    px, N = spectra(x[:n], fs)
    py, _ = spectra(y[delay:delay + n], fs)
    f = np.arange(N // 2 + 1) * fs / N
    band = (f >= lo) & (f <= hi)
    energy = 10 * np.log10(np.sum(10 ** (px / 10), axis=1))
    keep = energy > energy.max() - 40
    d = np.sqrt(np.mean((px[:, band] - py[:, band]) ** 2, axis=1))
    return float(np.mean(d[keep]))


def roundtrip(x, fs, ccord=None):
    a = zub.analyze(x, fs, ccord=ccord)
    y = zub.synthesize(a.f0, a.cc, a.fv, fs, lframe=a.lframe)
    ref = zub.analyze(x, fs, f0=a.f0, ccord=ccord, htsscale=0)
    back = zub.analyze(y, fs, ccord=ccord, htsscale=0)
    d = zub.rate_defaults(fs)
    frames = a.f0.size
    top = ref.cc[:, 0].max()
    keep = ref.cc[:-2, 0] > top - 40 / 8.685889638
    diff = ref.cc[:frames - 2, 1:] - back.cc[1:frames - 1, 1:]
    mcd = float(np.mean(4.342944819 * np.sqrt(2 * np.sum(diff ** 2, axis=1))[keep]))
    fin, fout = a.f0, back.f0[1:frames + 1]
    both = (fin > 0) & (fout > 0)
    return dict(
        lsd8=lsd(x, y, fs, 0, min(8000, fs / 2), d.lframe),
        lsdall=lsd(x, y, fs, 0, fs / 2, d.lframe),
        mcd=mcd,
        level=float(20 * np.log10(np.sqrt(np.mean(y ** 2)) / np.sqrt(np.mean(x ** 2)))),
        voicing=float(np.mean((fin > 0) == (fout > 0))),
        pitch=float(np.mean(np.abs(fout[both] - fin[both]) <= 0.2 * fin[both])),
    )


def filters(x, fs):
    a = zub.analyze(x, fs)
    d = zub.rate_defaults(fs)
    out = {}
    for name, opts in (("plain", {}), ("pfilt", {"fpfilt": 1.0}), ("loud", {"floud": 1.0}),
                       ("drc", {"fdrc": 1.0})):
        y = zub.synthesize(a.f0, a.cc, a.fv, fs, **opts)
        # Re-analysed below full scale: the measures below do not depend on the scale.
        back = zub.analyze(y / max(1.0, np.abs(y).max()), fs, htsscale=0)
        env = zub.cc2env(back.cc, fs, n_fft=2048, htsscale=0) * 8.685889638
        f = np.arange(env.shape[1]) * fs / 2048
        band = (f >= 200) & (f <= 4000)
        voiced = back.f0 > 0
        rng = np.percentile(env[voiced][:, band], 90, axis=1) - np.percentile(
            env[voiced][:, band], 10, axis=1)
        px, N = spectra(y, fs)
        fb = np.arange(N // 2 + 1) * fs / N
        frame = 10 * np.log10(np.sum(10 ** (px[:, fb <= 8000] / 10), axis=1))
        level = 10 * np.log10(np.mean(10 ** (frame / 10)))
        if name == "plain":
            loud = frame > frame.max() - 40  # the same frames in every variant
        spread = np.percentile(frame[loud], 95) - np.percentile(frame[loud], 5)
        out[name] = (float(np.mean(rng)), float(level), float(spread))
    return dict(pfilt=out["pfilt"][0] / out["plain"][0], loud=out["loud"][1] - out["plain"][1],
                drc=out["drc"][2] - out["plain"][2])


def main(argv):
    orders = "--orders" in argv
    paths = [p for p in argv if not p.startswith("--")] or sorted(
        glob.glob("/usr/share/sounds/alsa/[FRS]*.wav"))
    with tempfile.TemporaryDirectory() as tmp:
        print("| rate (Hz) | lframe | alpha | ccord | LSD 0-8 kHz (dB) | LSD whole band (dB) "
              "| MCD (dB) | level (dB) | voicing | f0 within 20 % |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for fs in RATES:
            rows = [roundtrip(load(p, fs, tmp), fs) for p in paths]
            m = {k: np.mean([r[k] for r in rows]) for k in rows[0]}
            d = zub.rate_defaults(fs)
            print(f"| {fs} | {d.lframe} | {d.alpha:.2f} | {d.ccord} | {m['lsd8']:.2f} | "
                  f"{m['lsdall']:.2f} | {m['mcd']:.2f} | {m['level']:+.2f} | {m['voicing']:.3f} "
                  f"| {m['pitch']:.3f} |")
        # The same recordings' pitch at 16 and 48 kHz, frame by frame (both on a 5 ms grid).
        agree = both = close = frames = 0
        for p in paths:
            lo, hi = zub.pitch(load(p, 16000, tmp), 16000), zub.pitch(load(p, 48000, tmp), 48000)
            n = min(lo.size, hi.size)
            lo, hi = lo[:n], hi[:n]
            frames += n
            agree += int(np.sum((lo > 0) == (hi > 0)))
            v = (lo > 0) & (hi > 0)
            both += int(v.sum())
            close += int(np.sum(np.abs(hi[v] - lo[v]) <= 0.01 * lo[v]))
        print(f"\npitch 16 vs 48 kHz: voicing agrees on {agree / frames:.4f} of {frames} frames; "
              f"f0 within 1 % on {close / both:.4f} of {both} frames voiced in both")
        print("\n| rate (Hz) | formant range, fpfilt=1 / 0 | level change, floud=1 (dB) "
              "| level spread change, fdrc=1 (dB) |")
        print("|---|---|---|---|")
        for fs in (16000, 22050, 44100, 48000):
            rows = [filters(load(p, fs, tmp), fs) for p in paths]
            print(f"| {fs} | {np.mean([r['pfilt'] for r in rows]):.3f} | "
                  f"{np.mean([r['loud'] for r in rows]):+.2f} | "
                  f"{np.mean([r['drc'] for r in rows]):+.2f} |")
        if orders:
            print("\n| rate (Hz) | ccord | LSD 0-8 kHz (dB) | LSD whole band (dB) |")
            print("|---|---|---|---|")
            for fs in (22050, 24000, 32000, 44100, 48000):
                for ccord in (39, 49, 59, 69):
                    rows = [roundtrip(load(p, fs, tmp), fs, ccord) for p in paths]
                    print(f"| {fs} | {ccord} | {np.mean([r['lsd8'] for r in rows]):.2f} | "
                          f"{np.mean([r['lsdall'] for r in rows]):.2f} |")


if __name__ == "__main__":
    main(sys.argv[1:])
