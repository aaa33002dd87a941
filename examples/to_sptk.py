#!/usr/bin/env python3
"""Converting the streams for SPTK-style tools: float64 binary (as `x2x +fd` would give)
and ASCII, one frame per line.

    examples/to_sptk.py stream-prefix output-folder
"""
import os
import sys

import numpy as np

prefix, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
name = os.path.basename(prefix)
lf0 = np.fromfile(prefix + ".lf0", "<f4")
for ext in ("lf0", "cc", "fv"):
    values = np.fromfile(f"{prefix}.{ext}", "<f4")
    per_frame = len(values) // len(lf0)
    values.astype("<f8").tofile(os.path.join(out, f"{name}.{ext}.double"))
    np.savetxt(os.path.join(out, f"{name}.{ext}.txt"), values.reshape(len(lf0), per_frame), fmt="%.7g")
    print(f"{ext}: {len(lf0)} frames x {per_frame} -> {name}.{ext}.double, {name}.{ext}.txt")
