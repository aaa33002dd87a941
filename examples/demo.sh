#!/usr/bin/env bash
# Analyse the bundled recording, synthesise it back, and print a short summary.
#   examples/demo.sh [build-folder] [output-folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
out="${2:-$here/../out}"
mkdir -p "$out"
wav="$here/librivox_0870.wav"
name="$(basename "$wav" .wav)"

"$build/src/coder/zubcoder" "$wav" "$out/$name.lf0" "$out/$name.cc" "$out/$name.fv"
"$build/src/decoder/zubdecoder" "$out/$name.lf0" "$out/$name.cc" "$out/$name.fv" "$out/${name}_resynth.wav"
"$build/src/decoder/zubdecoder" "$out/$name.lf0" "$out/$name.cc" "$out/$name.fv" "$out/${name}_higher.wav" \
  --fpitch=1.5 --fwarp=0.1

samples=$(( ($(stat -c %s "$wav") - 44) / 2 ))
frames=$(( $(stat -c %s "$out/$name.lf0") / 4 ))
order=$(( $(stat -c %s "$out/$name.cc") / 4 / frames - 1 ))
# Voiced frames and their median f0, from the float32 log-f0 stream.
read -r voiced median < <(od -An -v -f -w4 "$out/$name.lf0" |
  awk '$1 > -1e9 { printf "%.3f\n", exp($1) }' | sort -g |
  awk '{ f[++n] = $1 } END { if (n == 0) print 0, 0; else printf "%d %.0f\n", n, f[int((n + 1) / 2)] }')
outsamples=$(( ($(stat -c %s "$out/${name}_resynth.wav") - 44) / 2 ))

printf 'Input      %s: %d samples (%s s at 16 kHz)\n' "$wav" "$samples" "$(awk -v n="$samples" 'BEGIN { printf "%.2f", n / 16000 }')"
printf 'Analysis   %d frames of 5 ms, %d voiced (%d%%), median f0 %s Hz, cepstral order %d\n' \
  "$frames" "$voiced" $(( 100 * voiced / frames )) "$median" "$order"
printf 'Streams    %s.{lf0,cc,fv} (float32, little-endian)\n' "$out/$name"
printf 'Synthesis  %s (%d samples)\n' "$out/${name}_resynth.wav" "$outsamples"
printf 'Modified   %s (pitch x1.5, shorter vocal tract)\n' "$out/${name}_higher.wav"
# A picture of the analysis, when Python with numpy and matplotlib is at hand.
python="${PYTHON:-/usr/bin/python3}"
if [ -x "$python" ] && "$python" -c "import numpy, matplotlib" 2> /dev/null; then
  "$python" "$here/../tools/plot_analysis.py" "$wav" "$out/$name" "$out/$name.png" > /dev/null
  printf 'Picture    %s (spectrogram with f0 and voicing, cepstral envelope)\n' "$out/$name.png"
else
  printf 'Picture    skipped: install python3-numpy and python3-matplotlib to draw one\n'
fi
