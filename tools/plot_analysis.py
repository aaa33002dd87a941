#!/usr/bin/env python3
"""A picture of an analysis: the spectrogram with the f0 and maximum-voiced-frequency tracks
over it, and the cepstral envelope of every frame as an image below.

    tools/plot_analysis.py input.wav stream-prefix picture.png [--alpha=0.42] [--lframe=80]

Needs numpy and matplotlib (Debian: python3-numpy python3-matplotlib).
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

FS = 16000


def option(name, default):
    for arg in sys.argv[4:]:
        if arg.startswith(f"--{name}="):
            return float(arg.split("=", 1)[1])
    return default


def read_wav(path):
    data = open(path, "rb").read()
    return np.frombuffer(data[44:], "<i2").astype(float) / 32768


def main():
    wav, prefix, png = sys.argv[1:4]
    alpha, lframe = option("alpha", 0.42), int(option("lframe", 80))
    x = read_wav(wav)
    lf0 = np.fromfile(prefix + ".lf0", "<f4")
    cc = np.fromfile(prefix + ".cc", "<f4").reshape(len(lf0), -1).astype(float)
    fv = np.fromfile(prefix + ".fv", "<f4")
    cc[:, 0] -= 5  # undo the default HTS-style scaling of the analysis
    cc[:, 1:] *= 0.5
    t = np.arange(len(lf0)) * lframe / FS
    f0 = np.where(lf0 > -1e10, np.exp(np.where(lf0 > -1e10, lf0, 0)), np.nan)
    freqs = np.linspace(0, FS / 2, 257)
    w = 2 * np.pi * freqs / FS
    beta = np.arctan2((1 - alpha**2) * np.sin(w), (1 + alpha**2) * np.cos(w) - 2 * alpha)
    env = cc[:, :1] + 2 * cc[:, 1:] @ np.cos(np.outer(np.arange(1, cc.shape[1]), beta))

    fig, (top, bottom) = plt.subplots(2, 1, figsize=(10, 7), sharex=True)
    top.specgram(x + 1e-9, NFFT=400, Fs=FS, noverlap=320, cmap="Greys", vmin=-120)
    top.plot(t, np.where(fv > 0, fv, np.nan), color="tab:blue", lw=1, label="max. voiced frequency")
    top.set_ylim(0, FS / 2)
    top.set_ylabel("Hz")
    top.legend(loc="upper left")
    # f0 on its own scale at the right, or it would hug the bottom of an 8 kHz axis.
    pitch = top.twinx()
    pitch.plot(t, f0, color="tab:red", lw=1.5)
    pitch.set_ylim(0, max(200.0, 1.3 * np.nanmax(f0)) if np.any(np.isfinite(f0)) else 500)
    pitch.set_ylabel("f0 (Hz)", color="tab:red")
    top.set_title(f"{wav}: spectrogram, f0 and maximum voiced frequency")
    bottom.imshow(20 * env.T / np.log(10), origin="lower", aspect="auto", cmap="magma",
                  extent=(0, t[-1] if len(t) > 1 else 1, 0, FS / 2))
    bottom.set_ylabel("Hz")
    bottom.set_xlabel("s")
    bottom.set_title("cepstral envelope (dB)")
    fig.tight_layout()
    fig.savefig(png, dpi=80)
    print(f"picture: {png}")


if __name__ == "__main__":
    main()
