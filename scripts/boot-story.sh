#!/usr/bin/env bash
# Builds everything and runs the whole boot story on the built images, printing the report.
# Extra arguments go to the story tool (for instance --json story.json, or --backend native).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/setup.sh"
"$repo/build/${BOARD_PRESET:-default}/tools/boot_story" "$@"
