#!/usr/bin/env bash
# Builds the default preset, runs the whole suite with the image back-end recording every block
# the shipped images run, and prints the images' instruction coverage per image, copy and routine,
# with every range no test executed.
#   scripts/coverage.sh   (the report: build/coverage/image-coverage.txt)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

out="$repo/build/coverage"
# The suite's own records: each image test writes them there (tests/coverage/).
records="$repo/build/default/image-records"
mkdir -p "$out"
# A failing test still leaves its blocks: the report says what ran, the test run says what broke.
# The suite's own script builds and runs it, with as many tests at once as memory holds.
BOARD_PRESET=default bash "$repo/scripts/test.sh" >"$out/ctest.log" 2>&1 ||
  echo "coverage: some tests failed (build/coverage/ctest.log); the report covers what ran" >&2
"$repo/build/default/tools/image_coverage/image_coverage" "$records" "$repo/build/default" >"$out/image-coverage.txt"
grep -E '^[^ ].*instructions executed' "$out/image-coverage.txt"
echo "coverage: the images' report is build/coverage/image-coverage.txt"
