#!/usr/bin/env bash
# Coverage of the module code by the whole suite, twice:
# - the shipped images: the default preset's suite with the image back-end recording every block
#   the images run; tools/image_coverage prints instructions executed per image, copy and routine
#   with every range no test executed, and writes an lcov tracefile that genhtml turns into HTML;
# - the host build: the coverage preset's suite with the modules' host libraries counting their
#   source regions (clang's -fprofile-instr-generate -fcoverage-mapping), merged by llvm-profdata
#   and reported by llvm-cov.
# Then the table of both per module file.
#   scripts/coverage.sh   (reports in build/coverage/)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
llvm=14

out="$repo/build/coverage"
# The suite's own records: each image test writes them there (tests/coverage/).
records="$repo/build/default/image-records"
profiles="$out/host-profiles"
rm -rf "$profiles" "$out/image-html" "$out/host-html"
mkdir -p "$profiles"

# A failing test still leaves its blocks and counts: the reports say what ran, the test run says
# what broke. The suite's own script builds and runs it, with as many tests at once as memory holds.
BOARD_PRESET=default bash "$repo/scripts/test.sh" >"$out/ctest.log" 2>&1 ||
  echo "coverage: some tests failed (build/coverage/ctest.log); the report covers what ran" >&2
"$repo/build/default/tools/image_coverage/image_coverage" "$records" "$repo/build/default" \
  --lcov "$out/image.info" >"$out/image-coverage.txt"
# The tracefile names the sources relative to the repository.
(cd "$repo" && genhtml --quiet --show-details --function-coverage --title "shipped images" \
  --output-directory "$out/image-html" "$out/image.info")

# Each loaded copy of a host library adds its counts to its library's profile (%m) when unloaded.
LLVM_PROFILE_FILE="$profiles/%m.profraw" BOARD_PRESET=coverage bash "$repo/scripts/test.sh" \
  >"$out/ctest-host.log" 2>&1 ||
  echo "coverage: some tests of the coverage build failed (build/coverage/ctest-host.log)" >&2
"llvm-profdata-$llvm" merge -sparse "$profiles"/*.profraw -o "$out/host.profdata"
host=("$repo/build/coverage-host/PlatformHookDxeHost.so" -object "$repo/build/coverage-host/PlatformMemDataPeiHost.so")
"llvm-cov-$llvm" show -format=html -instr-profile "$out/host.profdata" -output-dir "$out/host-html" "${host[@]}"
"llvm-cov-$llvm" export -summary-only -instr-profile "$out/host.profdata" "${host[@]}" >"$out/host-summary.json"

echo "== The shipped images: instructions executed per image and copy (build/coverage/image-coverage.txt)"
grep -E '^[^ ].*instructions executed' "$out/image-coverage.txt"
echo "== The host build: llvm-cov report of the module files"
"llvm-cov-$llvm" report -instr-profile "$out/host.profdata" "${host[@]}"
echo "== Lines per module file: the shipped images (from build/coverage/image.info) and the host build"
python3 "$repo/scripts/coverage_table.py" "$out/image.info" "$out/host-summary.json" "$repo" | tee "$out/coverage-table.md"
echo "coverage: the images' report is build/coverage/image-html/index.html, the host build's build/coverage/host-html/index.html"
