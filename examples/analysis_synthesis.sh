#!/usr/bin/env bash
# Analysis, then synthesis with a higher pitch, a narrower pitch range and a slower pace.
#   examples/analysis_synthesis.sh [build-folder] [output-folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build}/src"
out="${2:-$here/../out}"
mkdir -p "$out"
wav="$here/librivox_0870.wav"

"$bin/coder/zubcoder" "$wav" "$out/a.lf0" "$out/a.cc" "$out/a.fv"
"$bin/decoder/zubdecoder" "$out/a.lf0" "$out/a.cc" "$out/a.fv" "$out/a_copy.wav"
"$bin/decoder/zubdecoder" "$out/a.lf0" "$out/a.cc" "$out/a.fv" "$out/a_modified.wav" \
  --fpitch=1.2 --fvpitch=0.7 --fdur=1.25
frames=$(( $(stat -c %s "$out/a.lf0") / 4 ))
echo "analysed $frames frames; wrote $out/a_copy.wav and $out/a_modified.wav"
# The length rule: shift*(frames+1)+1 samples, the shift being 80*1.25 = 100.
test $(( ($(stat -c %s "$out/a_modified.wav") - 44) / 2 )) -eq $(( 100 * (frames + 1) + 1 ))
