#!/usr/bin/env bash
# Inputs per second of the image fuzzers, side by side under the same machine load: each image
# fuzzer from a board snapshot and with a fresh board per input (IMAGE_FUZZ_FRESH=1), and the host
# fuzzer of the same scenario, in the presets fuzz (ASan, UBSan) and fuzz-fast, all ten at once,
# each one process for SECONDS (default 60) from the committed seeds with -seed=1.
#   scripts/fuzz-speed.sh [SECONDS]
# Prints a table in the form of README's fuzzing section. New inputs go to scratch folders.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
presets=(fuzz fuzz-fast)
for preset in "${presets[@]}"; do BOARD_PRESET=$preset bash -c "source '$repo/scripts/setup.sh'" >&2; done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# name: fuzzer, corpus, fresh board per input (1) or not (0)
runs=("image_store:image_store:0" "image_store_fresh:image_store:1" "image_vault:image_vault:0"
      "image_vault_fresh:image_vault:1" "script_store:script_store:0")
pids=()
for preset in "${presets[@]}"; do
  for run in "${runs[@]}"; do
    IFS=: read -r name fuzzer fresh <<<"$run"
    mkdir -p "$scratch/$preset-$name"
    IMAGE_FUZZ_FRESH=$fresh "$repo/build/$preset/fuzz/${fuzzer}_fuzz" -seed=1 -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$scratch/$preset-$name-" "$scratch/$preset-$name" \
      "$repo/tests/fuzz/corpus/$fuzzer" \
      >"$scratch/$preset-$name.log" 2>&1 &
    pids+=($!)
  done
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

# libFuzzer's last line: "Done N runs in S second(s)".
rate() {
  local done
  done=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 \2/p' "$scratch/$1.log")
  if [[ -z $done ]]; then
    echo "no result"
    { echo "fuzz-speed: $1 did not finish:"; grep -v '^INFO' "$scratch/$1.log" | tail -n 20; } >&2
    return
  fi
  read -r n s <<<"$done"
  awk -v n="$n" -v s="$s" 'BEGIN { printf "%.1f (%d in %d s)", n / s, n, s }'
}
echo "| build | image_store, snapshot | image_store, fresh board | image_vault, snapshot | image_vault, fresh board | script_store (host build) |"
echo "|---|---|---|---|---|---|"
for preset in "${presets[@]}"; do
  row="| preset \`$preset\`"
  for run in "${runs[@]}"; do row+=" | $(rate "$preset-${run%%:*}")"; done
  echo "$row |"
done
