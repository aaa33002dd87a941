#!/usr/bin/env bash
# Runs every example and the picture tool, so that none of them can rot, and checks what
# they leave behind.
#   tests/examples_test.sh <build-folder> <source-folder>
set -euo pipefail
build="$1"
src="$2"
python="${PYTHON:-/usr/bin/python3}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$src/examples/analysis_synthesis.sh" "$build" "$out"
"$src/examples/load_f0.sh" "$build" "$out"
"$src/examples/batch.sh" "$build" "$out"
"$python" "$src/examples/read_streams.py" "$out/a" > "$out/read.txt"
grep -q "frames" "$out/read.txt"
"$python" "$src/examples/to_sptk.py" "$out/a" "$out/sptk"
test "$(stat -c %s "$out/sptk/a.cc.double")" -eq $(( 2 * $(stat -c %s "$out/a.cc") ))
test "$(wc -l < "$out/sptk/a.lf0.txt")" -eq $(( $(stat -c %s "$out/a.lf0") / 4 ))
"$python" "$src/tools/plot_analysis.py" "$src/examples/librivox_0870.wav" "$out/a" "$out/a.png"
test -s "$out/a.png"
test "$(head -c 8 "$out/a.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a"
# The Python package's example, on the package as built.
PYTHONPATH="$build/python" "$python" "$src/examples/edit_and_resynthesise.py" \
  "$src/examples/librivox_0870.wav" "$out/edit" > "$out/edit.txt"
grep -q "1420 frames" "$out/edit.txt"
test -s "$out/edit/edited.wav"
test "$(head -c 8 "$out/edit/edited.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a"
"$src/examples/demo.sh" "$build" "$out/demo" > "$out/demo.txt"
grep -q "Synthesis" "$out/demo.txt"
echo "examples ok"
