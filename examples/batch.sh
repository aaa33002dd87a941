#!/usr/bin/env bash
# A batch over numbered files: utt001.wav ... utt003.wav in, streams and resynthesis out.
#   examples/batch.sh [build-folder] [output-folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build}/src"
out="${2:-$here/../out}/batch"
mkdir -p "$out"
for i in 001 002 003; do cp "$here/librivox_0870.wav" "$out/utt$i.wav"; done

# The first run of digits (or '?') in each base name takes the index, zero-padded.
"$bin/coder/zubcoder" "$out/utt???.wav" "$out/utt???.lf0" "$out/utt???.cc" "$out/utt???.fv" --indlist=1-3
"$bin/decoder/zubdecoder" "$out/utt???.lf0" "$out/utt???.cc" "$out/utt???.fv" "$out/syn???.wav" --indlist=1-3
ls "$out"/syn00[123].wav
