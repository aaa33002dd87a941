#!/bin/sh
# Whole-program cost in instructions per second of audio, counted by callgrind (repeatable
# where times are not), for zubcoder with each cepstral method and refinement setting and
# for zubdecoder, on the LibriVox recording of tests/data (2.99 s). Prints a Markdown table.
#   bench/instructions.sh [build folder]      (default: build)
set -eu
build=${1:-build}
wav=tests/data/librivox_0880.wav
coder=$build/src/coder/zubcoder
decoder=$build/src/decoder/zubdecoder
command -v valgrind >/dev/null || { echo "valgrind is needed for the instruction counts"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Audio length from the data chunk size of the canonical 44-byte header (16-bit mono).
bytes=$(od -An -tu4 -j40 -N4 "$wav" | tr -d ' ')
seconds=$(awk -v b="$bytes" 'BEGIN { printf "%.4f", b / 2 / 16000 }')

count() {  # instructions of one run of the command given
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
row() {  # label, instructions
  awk -v l="$1" -v i="$2" -v s="$seconds" \
    'BEGIN { printf "| %s | %.0f | %.0f |\n", l, i / 1e6, i / s / 1e6 }'
}

echo "| Run ($seconds s of speech) | Million instructions | Million per second of audio |"
echo "|---|---|---|"
row "zubcoder, defaults with voicing stream (ccmeth 1)" \
  "$(count "$coder" "$wav" "$tmp/a.lf0" "$tmp/a.cc" "$tmp/a.fv")"
for m in 0 2 3 4; do
  row "zubcoder --ccmeth=$m" "$(count "$coder" "$wav" "$tmp/m.lf0" "$tmp/m.cc" "$tmp/m.fv" --ccmeth=$m)"
done
for a in 1 2 3 4 5; do
  row "zubcoder --f0acc=$a" "$(count "$coder" "$wav" "$tmp/r.lf0" "$tmp/r.cc" "$tmp/r.fv" --f0acc=$a)"
done
for a in 0 2; do
  row "zubcoder --f0meth=1 --f0acc=$a" \
    "$(count "$coder" "$wav" "$tmp/p.lf0" "$tmp/p.cc" "$tmp/p.fv" --f0meth=1 --f0acc=$a)"
done
row "zubdecoder, defaults with voicing stream" \
  "$(count "$decoder" "$tmp/a.lf0" "$tmp/a.cc" "$tmp/a.fv" "$tmp/a.wav")"

# The pitch trackers and refinements alone (inclusive cost of the function, the band filter
# in the trackers; each refinement runs over its own tracker's voiced frames).
tracker() {  # function name, options
  f=$1
  shift
  valgrind --tool=callgrind --toggle-collect="$f" --callgrind-out-file=/dev/null \
    "$coder" "$wav" "$tmp/t.lf0" "$tmp/t.cc" --ccmeth=4 "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
echo
echo "| Pitch tracker or refinement | Million instructions | Million per second of audio |"
echo "|---|---|---|"
row "--f0meth=0 (getpitch)" "$(tracker 'zub::getpitch(*' --f0meth=0)"
row "--f0meth=1 (getpitchnccf)" "$(tracker 'zub::getpitchnccf(*' --f0meth=1)"
row "--f0meth=0 --f0acc=2 (refinepitch, classic)" "$(tracker 'zub::refinepitch(*' --f0meth=0 --f0acc=2)"
row "--f0meth=1 --f0acc=2 (refinepitch, precise)" "$(tracker 'zub::refinepitch(*' --f0meth=1 --f0acc=2)"
