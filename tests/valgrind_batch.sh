#!/usr/bin/env bash
# valgrind over a three-file batch of each program (real speech): no memory error, no leak.
#   tests/valgrind_batch.sh <zubcoder> <zubdecoder> <test-data-folder>
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for i in 1 2 3; do cp "$3/cards_001.wav" "$work/u$i.wav"; done
vg=(valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite -q)
"${vg[@]}" "$1" "$work/u0.wav" "$work/u0.lf0" "$work/u0.cc" "$work/u0.fv" --indlist=1-3 > /dev/null
"${vg[@]}" "$2" "$work/u0.lf0" "$work/u0.cc" "$work/u0.fv" "$work/s0.wav" --indlist=1-3 > /dev/null
for i in 1 2 3; do test -s "$work/s$i.wav"; done
echo "valgrind batch ok"
