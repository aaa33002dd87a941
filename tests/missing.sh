#!/bin/sh
# A test whose tool is not on this machine: "missing.sh WHAT HOW" says so and exits 77,
# which CTest counts as skipped (SKIP_RETURN_CODE) and the Makefile as nothing to run;
# where every test must run (ZUB_REQUIRE_ALL_TESTS set to anything but "" or "0", as in
# CI) it exits 1: a missing tool is an error there.
case "${ZUB_REQUIRE_ALL_TESTS:-0}" in
  ""|0) echo "SKIPPED: $1 not found ($2)"; exit 77 ;;
  *) echo "Error: $1 not found ($2), and every test is required here"; exit 1 ;;
esac
