#!/usr/bin/env bash
# An external pitch track (here: our own, smoothed and lowered by 5 % with numpy, as a
# stand-in for a hand-corrected or third-party track) loaded with --f0load and refined.
#   examples/load_f0.sh [build-folder] [output-folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build}/src"
out="${2:-$here/../out}"
python="${PYTHON:-/usr/bin/python3}"
mkdir -p "$out"
wav="$here/librivox_0870.wav"

"$bin/coder/zubcoder" "$wav" "$out/ext.lf0" "$out/ext.cc"
# The format: one float32 per 5 ms frame, ln(Hz), -1e10 for unvoiced frames.
"$python" - "$out/ext.lf0" <<'PY'
import sys
import numpy as np
lf0 = np.fromfile(sys.argv[1], "<f4").astype(float)
voiced = lf0 > -1e10
f0 = np.where(voiced, np.exp(np.where(voiced, lf0, 0.0)), 0.0) * 0.95
out = np.where(f0 > 0, np.log(np.maximum(f0, 1e-9)), -1e10).astype("<f4")
out.tofile(sys.argv[1])
print(f"external track: {voiced.sum()} voiced frames of {len(lf0)}")
PY
"$bin/coder/zubcoder" "$wav" "$out/ext.lf0" "$out/ext.cc" "$out/ext.fv" --f0load=1 --f0acc=2
"$bin/decoder/zubdecoder" "$out/ext.lf0" "$out/ext.cc" "$out/ext.fv" "$out/ext.wav"
echo "wrote $out/ext.wav from the loaded (and refined) track"
