#!/bin/sh
# Instructions (callgrind) of zubcoder calls on short utterances at the rates corpora come
# in: one call on 0.1 s of speech (little more than what a call costs whatever its
# length), and calls on the eight 1.3 to 1.5 s voice prompts of alsa-utils (48 kHz,
# resampled by sox), counted per second of their audio with each call's fixed part.
#   bench/call_cost.sh [build folder]      (default: build)
set -eu
build=${1:-build}
coder=$build/src/coder/zubcoder
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
count() {  # instructions of one analysis of the file given
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$coder" "$1" "$tmp/a.lf0" \
    "$tmp/a.cc" "$tmp/a.fv" 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
echo "| rate | one call on 0.1 s (M) | prompts: M per audio-second |"
echo "|---|---|---|"
for rate in 16000 22050 44100 48000; do
  # From 0.5 s in, where the voice is: the short call analyses speech, not silence.
  sox /usr/share/sounds/alsa/Front_Center.wav -r "$rate" "$tmp/short.wav" trim 0.5 0.1
  short=$(count "$tmp/short.wav")
  total=0
  seconds=0
  for prompt in Front_Center Front_Left Front_Right Rear_Center Rear_Left Rear_Right \
    Side_Left Side_Right; do
    sox "/usr/share/sounds/alsa/$prompt.wav" -r "$rate" "$tmp/p.wav"
    total=$((total + $(count "$tmp/p.wav")))
    seconds=$(awk -v s="$seconds" -v d="$(soxi -D "$tmp/p.wav")" 'BEGIN { print s + d }')
  done
  awk -v r="$rate" -v a="$short" -v t="$total" -v s="$seconds" \
    'BEGIN { printf "| %d | %.0f | %.0f |\n", r, a / 1e6, t / s / 1e6 }'
done
