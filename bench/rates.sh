#!/bin/sh
# Cost at each rate in instructions per second of audio (callgrind, repeatable where times
# are not): zubcoder with the voicing stream and zubdecoder, with each rate's defaults, on
# the eight 48 kHz voice prompts of Debian's alsa-utils joined into one recording (11.4 s)
# and resampled by sox to 16, 22.05 and 44.1 kHz. Then where the instructions go: the
# stages' inclusive counts per second of audio. Prints Markdown tables.
#   bench/rates.sh [build folder]      (default: build)
set -eu
build=${1:-build}
coder=$build/src/coder/zubcoder
decoder=$build/src/decoder/zubdecoder
for tool in valgrind callgrind_annotate sox soxi; do
  command -v $tool > /dev/null || { echo "$tool is needed (Debian: valgrind, sox)"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
set -- /usr/share/sounds/alsa/Front_Center.wav /usr/share/sounds/alsa/Front_Left.wav \
  /usr/share/sounds/alsa/Front_Right.wav /usr/share/sounds/alsa/Rear_Center.wav \
  /usr/share/sounds/alsa/Rear_Left.wav /usr/share/sounds/alsa/Rear_Right.wav \
  /usr/share/sounds/alsa/Side_Left.wav /usr/share/sounds/alsa/Side_Right.wav
sox "$@" "$tmp/48000.wav"
seconds=$(soxi -D "$tmp/48000.wav")
rates="16000 22050 44100 48000"
for r in $rates; do
  [ "$r" = 48000 ] || sox "$tmp/48000.wav" -r "$r" "$tmp/$r.wav"
  valgrind --tool=callgrind --callgrind-out-file="$tmp/a$r.out" \
    "$coder" "$tmp/$r.wav" "$tmp/s.lf0" "$tmp/s.cc" "$tmp/s.fv" > /dev/null 2>&1
  valgrind --tool=callgrind --callgrind-out-file="$tmp/s$r.out" \
    "$decoder" "$tmp/s.lf0" "$tmp/s.cc" "$tmp/s.fv" "$tmp/y.wav" --fs="$r" > /dev/null 2>&1
done
total() { sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$1"; }
# Inclusive instructions of the first function whose name matches, in millions per second.
stage() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2> /dev/null |
    grep -m1 -E "[: ]$2\(" | awk -v s="$seconds" '{ gsub(",", "", $1); printf "%.1f", $1 / s / 1e6 }'
}
echo "| Rate (Hz) | Analysis, M instructions / s of audio | Synthesis, M / s |"
echo "|---|---|---|"
for r in $rates; do
  awk -v r="$r" -v a="$(total "$tmp/a$r.out")" -v b="$(total "$tmp/s$r.out")" -v s="$seconds" \
    'BEGIN { printf "| %s | %.0f | %.0f |\n", r, a / s / 1e6, b / s / 1e6 }'
done
echo
echo "| Rate (Hz) | pitch (getpitch) | voicing (getfvoicing) | cepstra (waveform2cc) | reading (audioread) | synthesis: noise (gennoisefromlogspectrum) | harmonics (genharmonics) | envelope products (prodmat) |"
echo "|---|---|---|---|---|---|---|---|"
for r in $rates; do
  echo "| $r | $(stage "$tmp/a$r.out" 'zub::getpitch') | $(stage "$tmp/a$r.out" 'zub::getfvoicing') | $(stage "$tmp/a$r.out" 'zub::waveform2cc') | $(stage "$tmp/a$r.out" 'zub::audioread') | $(stage "$tmp/s$r.out" 'zub::gennoisefromlogspectrum') | $(stage "$tmp/s$r.out" 'zub::genharmonics') | $(stage "$tmp/s$r.out" 'zub::prodmat') |"
done
echo
echo "($seconds s of speech; millions of instructions per second of audio.)"
