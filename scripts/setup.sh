#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages when it is missing, then
# configures the build tree. Sourced by the other scripts; safe to run again.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=${BOARD_PRESET:-default}

# Debian packages: one LLVM release for everything (compiler, linker, tools, the sanitizer and
# fuzzer runtimes, the formatter), GoogleTest, the CPU emulator, QEMU with U-Boot for the test that
# boots the driver under another UEFI implementation, UEFIExtract, which checks the firmware volume
# independently, Python for the boot story's checks, and Chromium, which loads the story's page in
# its test, and capstone, the disassembler of the images' coverage report. The release is named
# once, here.
llvm=14
packages=(cmake ninja-build "clang-$llvm" "lld-$llvm" "llvm-$llvm" "libclang-rt-$llvm-dev" "clang-format-$llvm"
          libgtest-dev pkg-config libunicorn-dev qemu-system-x86 u-boot-qemu mtools uefitool-cli python3 chromium
          libcapstone-dev)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "setup: missing Debian packages: ${missing[*]}" >&2
    echo "setup: install them with: sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi

cmake --preset "$preset" -S "$repo" -DBOARD_LLVM_VERSION="$llvm" >/dev/null
cmake --build --preset "$preset"
