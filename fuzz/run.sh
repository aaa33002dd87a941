#!/usr/bin/env bash
# Runs every fuzz target: first its committed seed corpus once as regression inputs (each
# file must pass), then fuzzing for a bounded time on a copy of it; any crash, leak,
# timeout or sanitizer report fails the run (libFuzzer exits non-zero and leaves the input
# as crash-*/leak-*/timeout-* in the working folder). Prints executions, executions per
# second and coverage per target; with FUZZ_LEDGER=FILE, appends them there as one line
# per target (date, target, seconds, executions, coverage), the record of how much each
# input path has been fuzzed.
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
  fuzzer="$build/fuzz/fuzz_$target"
  seeds="$here/corpus/$target"
  log="$work/$target.log"
  # Regression: every seed once, nothing else.
  if ! (cd "$work" && "$fuzzer" -runs=0 -timeout=60 -rss_limit_mb=3072 "$seeds" > "$log" 2>&1); then
    tail -40 "$log"
    echo "fuzz_$target: a seed of fuzz/corpus/$target FAILED"
    exit 1
  fi
  mkdir -p "$work/$target"
  cp "$seeds/"* "$work/$target/" 2> /dev/null || true
  if ! (cd "$work" && "$fuzzer" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=3072 \
          -print_final_stats=1 "$work/$target" > "$log" 2>&1); then
    tail -40 "$log"
    echo "fuzz_$target: FAILED"
    exit 1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo '?')
  echo "fuzz_$target: $runs executions in ${seconds}s ($rate/s), coverage $cov, no findings"
  if [ -n "${FUZZ_LEDGER:-}" ]; then
    printf '%s\t%s\t%s\t%s\t%s\n' "$(date -u +%Y-%m-%d)" "fuzz_$target" "$seconds" "$runs" "$cov" \
      >> "$FUZZ_LEDGER"
  fi
done
