#!/usr/bin/env python3
"""Analyse a recording with the zub package, edit it with numpy, synthesise it back.

    examples/edit_and_resynthesise.py [input.wav] [output-folder]

The edits: the pitch contour raised by a fifth and its range widened by a third, and the
envelope's formant detail sharpened by 20 % (on the envelope itself, through cc2env and
env2cc). Writes edited.wav and edited.png (spectral envelopes of one vowel frame before and
after, and the f0 tracks) to the output folder.

Needs the zub package on the path (PYTHONPATH=<build>/python, or installed), numpy and
matplotlib.
"""
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import zub  # noqa: E402

here = pathlib.Path(__file__).resolve().parent
wav = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here / "librivox_0870.wav"
out = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else pathlib.Path("out")
out.mkdir(parents=True, exist_ok=True)

x, fs = zub.read_wav(wav)
a = zub.analyze(x, fs)  # cepstra as the stream files hold them; cc2env and env2cc know it
voiced = a.f0 > 0

# Pitch: a fifth up (x 1.5), with the contour's spread about its mean widened by a third
# on the log scale.
logf0 = np.log(a.f0[voiced])
f0 = np.zeros_like(a.f0)
f0[voiced] = np.exp(logf0.mean() + 1.33 * (logf0 - logf0.mean())) * 1.5

# Envelope: on a 1024-point grid, each frame's deviation from its own smooth trend (a
# moving average over 1 kHz) grows by 20 %, then back to a cepstrum of the same order.
env = zub.cc2env(a.cc, fs, n_fft=1024)
kernel = np.ones(65) / 65
trend = np.array([np.convolve(np.pad(e, 32, mode="edge"), kernel, mode="valid") for e in env])
edited = zub.env2cc(trend + 1.2 * (env - trend), fs, ccord=a.ccord)

# The new contour given with the analysis keeps the analysed level (bare streams would
# lose 4 to 6 dB on a high voice); the edited envelope goes in as its cepstra.
y = zub.synthesize(a._replace(cc=edited), f0=f0, wavnorm=1)
zub.write_wav(out / "edited.wav", y, fs)

# The loudest voiced frame, before and after, and the tracks.
frame = int(np.argmax(np.where(voiced, a.cc[:, 0], -np.inf)))
freqs = np.arange(env.shape[1]) * fs / 1024
db = 20 / np.log(10)
fig, (top, bottom) = plt.subplots(2, 1, figsize=(8, 6))
top.plot(freqs, db * env[frame], label="analysed")
top.plot(freqs, db * zub.cc2env(edited, fs, n_fft=1024)[frame], label="sharpened")
top.set(xlabel="Hz", ylabel="dB (envelope units)", title=f"Envelope of frame {frame}")
top.legend()
t = np.arange(a.f0.size) * a.lframe / fs
bottom.plot(t, np.where(voiced, a.f0, np.nan), label="analysed")
bottom.plot(t, np.where(voiced, f0, np.nan), label="edited")
bottom.set(xlabel="s", ylabel="f0 (Hz)")
bottom.legend()
fig.tight_layout()
fig.savefig(out / "edited.png", dpi=80)
print(f"{a.f0.size} frames; wrote {out / 'edited.wav'} ({y.size} samples) and {out / 'edited.png'}")
