#!/bin/sh
# Peak memory (maximum resident set, /usr/bin/time -v) of zubcoder analysing and of
# zubdecoder synthesising 48 kHz audio of 10 minutes, 1 hour and 2 hours: the eight voice
# prompts of Debian's alsa-utils joined (11.4 s) and repeated to each length by sox for the
# analysis (with --maxdur=100000, so that a build that holds the whole input does not
# refuse it), their streams repeated (stream files are their values alone, so cat repeats
# them) for the synthesis. Prints a Markdown table. Needs about 2.5 GB of disk for the
# 2-hour files; the 2-hour analysis takes some minutes.
#   bench/memory.sh [build folder] [lengths in s, default "600 3600 7200"] [zubcoder options]
# (such as --f0meth=1, for the cross-correlation tracker's analysis)
set -eu
build=${1:-build}
lengths=${2:-600 3600 7200}
options=${3:-}
coder=$build/src/coder/zubcoder
decoder=$build/src/decoder/zubdecoder
for tool in sox /usr/bin/time; do
  command -v $tool > /dev/null || { echo "$tool is needed (Debian: sox, time)"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
alsa=/usr/share/sounds/alsa
sox $alsa/Front_Center.wav $alsa/Front_Left.wav $alsa/Front_Right.wav $alsa/Rear_Center.wav \
  $alsa/Rear_Left.wav $alsa/Rear_Right.wav $alsa/Side_Left.wav $alsa/Side_Right.wav \
  "$tmp/prompts.wav"
"$coder" "$tmp/prompts.wav" "$tmp/p.lf0" "$tmp/p.cc" "$tmp/p.fv" > /dev/null
seconds=$(soxi -D "$tmp/prompts.wav")
peak() {  # maximum resident set of a command, MB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p' |
    awk '{ printf "%.0f", $1 / 1024 }'
}
echo "| audio | zubdecoder peak (MB) | zubcoder peak (MB) |"
echo "|---|---|---|"
for length in $lengths; do
  copies=$(awk -v l="$length" -v s="$seconds" 'BEGIN { printf "%d", l / s + 0.5 }')
  for ext in lf0 cc fv; do
    : > "$tmp/long.$ext"
    i=0
    while [ $i -lt "$copies" ]; do cat "$tmp/p.$ext" >> "$tmp/long.$ext"; i=$((i + 1)); done
  done
  synth=$(peak "$decoder" "$tmp/long.lf0" "$tmp/long.cc" "$tmp/long.fv" "$tmp/long.wav" --fs=48000)
  rm -f "$tmp/long.wav"
  sox "$tmp/prompts.wav" "$tmp/speech.wav" repeat $((copies - 1))
  # shellcheck disable=SC2086
  analysis=$(peak "$coder" "$tmp/speech.wav" "$tmp/a.lf0" "$tmp/a.cc" "$tmp/a.fv" --maxdur=100000 $options)
  rm -f "$tmp/speech.wav" "$tmp/a.lf0" "$tmp/a.cc" "$tmp/a.fv" "$tmp/a.json"
  echo "| $(awk -v c="$copies" -v s="$seconds" 'BEGIN { printf "%.0f s", c * s }') | $synth | $analysis |"
done
