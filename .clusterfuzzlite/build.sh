#!/bin/bash -eu
# Builds every fuzz target, the host fuzzers and the image fuzzers, as a continuous-fuzzing
# service runs this script (ClusterFuzzLite; OSS-Fuzz takes the same one): with the service's
# $CXX, $CXXFLAGS (its sanitizers and coverage) and $LIB_FUZZING_ENGINE, the build tree in $WORK,
# and into $OUT every *_fuzz target the build makes, each with <target>_seed_corpus.zip from
# tests/fuzz/corpus/, <target>.options from tests/fuzz/options/ and, in board-outputs/, the build's
# outputs the targets read when they run (the images, their maps and debug twins, the modules'
# host builds), which they find beside themselves. The sources are C++ alone: $CC and $CFLAGS go
# unused. The firmware images are built by the project's own LLVM release whatever $CXX is.

# The service runs this script from its copy at $SRC/build.sh in the checkout (the image's
# WORKDIR); run in place, it finds the checkout above itself.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ $(basename "$here") == .clusterfuzzlite ]]; then repo=$(dirname "$here"); else repo=$PWD; fi
source "$repo/scripts/fuzz_options.sh"

build="$WORK/board-fuzz"
# The preset's release of LLVM for the images; the service's flags alone for the host side (no
# build type adds its own), and no sanitizer of the project's own.
cmake --preset fuzz -S "$repo" -B "$build" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DCMAKE_BUILD_TYPE= -DBOARD_FUZZ_SANITIZE=OFF -DBOARD_FUZZ_ENGINE="$LIB_FUZZING_ENGINE"
cmake --build "$build"

shopt -s nullglob
targets=("$build"/fuzz/*_fuzz)
if ((${#targets[@]} == 0)); then
  echo "build.sh: the build made no fuzz target" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  name=$(basename "$target")
  cp "$target" "$OUT/"
  cp "$(fuzz_options_file "${name%_fuzz}")" "$OUT/$name.options"
  seeds="$repo/tests/fuzz/corpus/${name%_fuzz}"
  rm -f "$OUT/${name}_seed_corpus.zip"
  if [[ -d $seeds ]]; then
    (cd "$seeds" && python3 -m zipfile -c "$OUT/${name}_seed_corpus.zip" *)
  fi
done

# What the targets read at run time: every file build_paths.h names in the build tree, laid out
# as there.
rm -rf "$OUT/board-outputs"
paths="$build/generated/sim/backends/build_paths.h"
sed -n 's/^inline constexpr const char k[A-Za-z0-9]*\[\] = "\(.*\)";$/\1/p' "$paths" |
  while read -r path; do
    [[ $path == "$build"/* && -f $path ]] || continue
    mkdir -p "$(dirname "$OUT/board-outputs/${path#"$build"/}")"
    cp "$path" "$OUT/board-outputs/${path#"$build"/}"
  done
echo "build.sh: ${#targets[@]} fuzz targets in $OUT"
