#!/usr/bin/env bash
# Fails when a tracked C++ source differs from the layout in .clang-format, naming the files.
#   scripts/check-format.sh [--fix]   (--fix rewrites them instead)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
format=$(command -v clang-format-14 || command -v clang-format)
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
  "$format" -i "${sources[@]}"
  exit 0
fi
bad=()
for source in "${sources[@]}"; do
  "$format" --dry-run -Werror "$source" >/dev/null 2>&1 || bad+=("$source")
done
if ((${#bad[@]})); then
  echo "format: ${#bad[@]} file(s) differ from .clang-format (fix with scripts/check-format.sh --fix):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format: ${#sources[@]} sources follow .clang-format"
