#!/usr/bin/env bash
# The check after the suite's last test: every instruction of the shipped images that no test
# executed is listed in allowed_gaps.txt, and every listed place still has one. Only a run of the
# whole suite (scripts/test.sh without arguments says so) can tell: a part of it leaves gaps that
# the other tests fill, so then the check is skipped.
#   check_gaps.sh IMAGE_COVERAGE ALLOWED_GAPS RECORD_FOLDER BUILD_FOLDER SHIPPED_IMAGE...
set -euo pipefail
tool=$1 list=$2 records=$3 build=$4
shift 4
if [ "${BOARD_WHOLE_SUITE:-}" != 1 ]; then
  echo "skipped: only part of the suite may have run; bash scripts/test.sh runs all of it and this check"
  exit 77
fi
if ! compgen -G "$records/blocks-*" >/dev/null; then
  echo "skipped: no test ran a shipped image, so there is nothing to check"
  exit 77
fi
exec "$tool" --check "$list" "$records" "$build" "$@"
