# Each fuzzer's options, in the fuzzing services' format (tests/fuzz/options/NAME.options, an ini
# file of [libfuzzer] and sanitizer sections), for scripts/fuzz.sh and .clusterfuzzlite/build.sh.
# Sourced.

# The options file of fuzzer NAME (image_store for image_store_fuzz): its own, or the default.
fuzz_options_file() {
  local options_dir
  options_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/fuzz/options"
  if [[ -f $options_dir/$1.options ]]; then
    echo "$options_dir/$1.options"
  else
    echo "$options_dir/default.options"
  fi
}

# The `key = value` lines of [SECTION] in FILE, one key=value a line.
fuzz_options_section() {
  awk -v want="[$2]" '
    /^[[:space:]]*([#;]|$)/ { next }
    /^[[:space:]]*\[/ { gsub(/[[:space:]]/, ""); here = ($0 == want); next }
    here { split($0, kv, "="); key = kv[1]; value = substr($0, index($0, "=") + 1)
           gsub(/^[[:space:]]+|[[:space:]]+$/, "", key); gsub(/^[[:space:]]+|[[:space:]]+$/, "", value)
           print key "=" value }' "$1"
}
