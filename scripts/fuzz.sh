#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzzer for a bounded time from its committed seed corpus,
# in libFuzzer's -fork mode over the machine's cores.
#   scripts/fuzz.sh [SECONDS_PER_FUZZER [FUZZER...]]   (default 20 s and every fuzzer; FUZZ_RUNS
#   caps the executions too, FUZZ_JOBS the processes, BOARD_PRESET=fuzz-fast builds without the
#   sanitizers, where the image fuzzers run several times faster)
# Each fuzzer takes its options file (tests/fuzz/options/, the one the fuzzing services read).
# New inputs go to a scratch folder, never into the committed corpus. A finding stops the run
# with the fuzzer's report and leaves the crashing input in build/fuzz/findings/.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=${BOARD_PRESET:-fuzz}
BOARD_PRESET=$preset source "$repo/scripts/setup.sh"
source "$repo/scripts/fuzz_options.sh"

seconds=${1:-20}
shift || true
runs=${FUZZ_RUNS:-1000000}
out="$repo/build/$preset"
mkdir -p "$out/findings"
# Each job of an image fuzzer keeps up to four prepared boards, each with the emulator's
# translation buffer resident (about 1 GiB): as many jobs as memory holds at 5 GiB each.
available_gib=$(($(sed -n 's/^MemAvailable: *\([0-9]*\) kB/\1/p' /proc/meminfo) >> 20))
fuzzers=()
if (($#)); then
  for name in "$@"; do fuzzers+=("$out/fuzz/${name}_fuzz"); done
else
  fuzzers=("$out"/fuzz/*_fuzz)
fi
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer" _fuzz)
  jobs=${FUZZ_JOBS:-$(nproc)}
  if [[ $name == image_* ]] && ((jobs > available_gib / 5)); then jobs=$((available_gib / 5 > 0 ? available_gib / 5 : 1)); fi
  seeds="$repo/tests/fuzz/corpus/$name"
  scratch=$(mktemp -d)
  log="$out/$name.log"
  # Its memory limit, time-out and sanitizer options: the file a fuzzing service reads too.
  options=$(fuzz_options_file "$name")
  mapfile -t engine_options < <(fuzz_options_section "$options" libfuzzer | sed 's/^/-/')
  asan_options=$(fuzz_options_section "$options" asan | paste -sd:)
  asan_options=${asan_options}${asan_options:+${ASAN_OPTIONS:+:}}${ASAN_OPTIONS:-}
  if ! ASAN_OPTIONS=$asan_options "$fuzzer" -fork="$jobs" -runs="$runs" -max_total_time="$seconds" \
      "${engine_options[@]}" -artifact_prefix="$out/findings/$name-" "$scratch" "$seeds" >"$log" 2>&1; then
    rm -rf "$scratch"
    tail -n 60 "$log"
    echo "fuzz: $name found a fault (input in ${out#"$repo/"}/findings/)" >&2
    exit 1
  fi
  # The corpus the jobs grew, run once more: how many of the images' blocks it reaches.
  blocks=
  if [[ $name == image_* ]]; then
    blocks=$("$fuzzer" -runs=0 "$scratch" "$seeds" 2>&1 | sed -n 's/^image blocks reached: //p' | tail -n 1)
  fi
  rm -rf "$scratch"
  # The fork mode's last status line: features, corpus, executions per second, jobs.
  status=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1)
  echo "fuzz: $name: ${jobs} jobs for at most ${seconds}s, no finding: ${status}${blocks:+; image blocks reached: $blocks}"
done
