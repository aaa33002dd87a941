#!/usr/bin/env python3
"""Reading the three streams with numpy: a summary per stream and the envelope of one frame.

    examples/read_streams.py stream-prefix   (reads prefix.lf0, prefix.cc, prefix.fv)
"""
import sys

import numpy as np

ALPHA = 0.42  # warping constant of the analysis
FS = 16000


def envelope_db(frame, freqs, alpha=ALPHA):
    """Log envelope of one cepstral frame (already unscaled) in dB at freqs (Hz)."""
    w = 2 * np.pi * freqs / FS
    beta = np.arctan2((1 - alpha**2) * np.sin(w), (1 + alpha**2) * np.cos(w) - 2 * alpha)
    k = np.arange(1, len(frame))
    log_amp = frame[0] + 2 * np.cos(np.outer(beta, k)) @ frame[1:]
    return 20 * log_amp / np.log(10)


prefix = sys.argv[1]
lf0 = np.fromfile(prefix + ".lf0", "<f4")
cc = np.fromfile(prefix + ".cc", "<f4").reshape(len(lf0), -1).astype(float)
fv = np.fromfile(prefix + ".fv", "<f4")
voiced = lf0 > -1e10
# The analysis stores c0 + 5 and doubled c1.. (its --htsscale=1 default); undo it.
cc[:, 0] -= 5
cc[:, 1:] *= 0.5
f0 = np.exp(lf0[voiced])
print(f"{len(lf0)} frames, {voiced.mean():.0%} voiced, f0 median {np.median(f0):.0f} Hz "
      f"(range {f0.min():.0f}-{f0.max():.0f}), order {cc.shape[1] - 1}, "
      f"fv median {np.median(fv[voiced]):.0f} Hz")
loudest = int(np.argmax(np.where(voiced, cc[:, 0], -np.inf)))
env = envelope_db(cc[loudest], np.array([250.0, 500.0, 1000.0, 2000.0, 4000.0]))
print(f"frame {loudest} envelope at 250/500/1000/2000/4000 Hz: " + " ".join(f"{v:.1f}" for v in env) + " dB")
