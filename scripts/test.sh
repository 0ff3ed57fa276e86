#!/usr/bin/env bash
# Builds both images and the host side, then runs every test (each behaviour test on both
# back-ends). BOARD_PRESET=sanitize runs them under AddressSanitizer and UBSan instead.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/setup.sh"
# One test at a time per core, and no more than one per 2 GiB of memory available: an image test
# under the sanitizers, with the emulator's translated code, holds over a gigabyte.
jobs=$(nproc)
memory_jobs=$(awk '/^MemAvailable:/ { print int($2 / 2097152) }' /proc/meminfo)
if [ "${memory_jobs:-0}" -lt 1 ]; then memory_jobs=1; fi
if [ "$jobs" -gt "$memory_jobs" ]; then jobs=$memory_jobs; fi
# Without arguments the whole suite runs, and the check of the images' coverage after it knows so
# (tests/coverage/check_gaps.sh).
if [ "$#" -eq 0 ]; then export BOARD_WHOLE_SUITE=1; fi
ctest --preset "${BOARD_PRESET:-default}" -j "$jobs" "$@"
