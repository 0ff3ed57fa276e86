#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzzer for a bounded time from its committed seed corpus.
#   scripts/fuzz.sh [SECONDS_PER_FUZZER]   (default 20; FUZZ_RUNS caps the executions too)
# New inputs go to a scratch folder, never into the committed corpus. A finding stops the run
# with the fuzzer's report and leaves the crashing input in build/fuzz/findings/.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BOARD_PRESET=fuzz source "$repo/scripts/setup.sh"

seconds=${1:-20}
runs=${FUZZ_RUNS:-1000000}
out="$repo/build/fuzz"
mkdir -p "$out/findings"
total=0
for fuzzer in "$out"/fuzz/*_fuzz; do
  name=$(basename "$fuzzer" _fuzz)
  seeds="$repo/tests/fuzz/corpus/$name"
  scratch=$(mktemp -d)
  log="$out/$name.log"
  # The host tools' readers need little memory: past 512 MB (or one allocation that large) an
  # input has made them trust a size it gave. A smaller quarantine of freed memory keeps the
  # sanitizer's own share well below that. The board's fuzzers keep their larger limit.
  case $name in
    volume_reader | pe_pack) memory=512 asan_options="quarantine_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}" ;;
    *) memory=4096 asan_options=${ASAN_OPTIONS:-} ;;
  esac
  if ! ASAN_OPTIONS=$asan_options "$fuzzer" -runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb="$memory" \
      -artifact_prefix="$out/findings/$name-" "$scratch" "$seeds" >"$log" 2>&1; then
    rm -rf "$scratch"
    tail -n 60 "$log"
    echo "fuzz: $name found a fault (input in build/fuzz/findings/)" >&2
    exit 1
  fi
  rm -rf "$scratch"
  executions=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  echo "fuzz: $name: ${executions:-0} executions in at most ${seconds}s, no finding"
  total=$((total + ${executions:-0}))
done
echo "fuzz: $total executions in all"
