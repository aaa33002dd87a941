#!/usr/bin/env bash
# Runs every fuzz target for a bounded time on a copy of its committed seed corpus; any
# crash, leak, timeout or sanitizer report fails the run (libFuzzer exits non-zero and
# leaves the input as crash-*/leak-*/timeout-* in the working folder).
#   fuzz/run.sh <fuzz-build-folder> [seconds-per-target]
set -euo pipefail
build="$(cd "$1" && pwd)"
seconds="${2:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
# Leaks of the codec libraries below libsndfile are theirs to fix (lsan.supp says which).
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
trap 'rm -rf "$work"' EXIT
for target in wavread audioread streamread description paramread analysis synthesis; do
  mkdir -p "$work/$target"
  cp "$here/corpus/$target/"* "$work/$target/" 2> /dev/null || true
  log="$work/$target.log"
  if ! (cd "$work" && "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=3072 \
          -print_final_stats=1 "$work/$target" > "$log" 2>&1); then
    tail -40 "$log"
    echo "fuzz_$target: FAILED"
    exit 1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  echo "fuzz_$target: $runs executions in ${seconds}s, no findings"
done
