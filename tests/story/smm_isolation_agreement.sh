#!/usr/bin/env bash
# The boot story's SMM-isolation chapter and smm_isolation measure the same SMM copy of the same
# image after both lock points: they must list the same rows (routine, and the service or memory it
# reaches) and the same count of accesses left out. The count and first address of each row follow
# each story's own steps and board layout, so they are not compared.
# Usage: smm_isolation_agreement.sh BOOT_STORY SMM_ISOLATION [COMPILER]   (clang's images by default)
set -euo pipefail
compiler=${3:-clang}
chapter() { sed -n '/^== SMM isolation/,/^$/p' | sed -E 's/: [0-9]+ times, first at 0x[0-9a-f]+$//' | grep -v '^$'; }
story=$("$1" --backend image --compiler "$compiler" | chapter)
isolation=$("$2" --compiler "$compiler" | chapter)
if [[ "$story" != "$isolation" ]]; then
  diff <(echo "$story") <(echo "$isolation") || true
  exit 1
fi
echo "$(($(echo "$isolation" | wc -l) - 2)) rows agree; $(echo "$isolation" | sed -n 2p)"
