#!/usr/bin/env bash
# Builds both images and the host side, then runs every test (each behaviour test on both
# back-ends). BOARD_PRESET=sanitize runs them under AddressSanitizer and UBSan instead.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/setup.sh"
ctest --preset "${BOARD_PRESET:-default}" -j "$(nproc)" "$@"
