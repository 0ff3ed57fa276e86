#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages when it is missing, then
# configures the build tree. Sourced by the other scripts; safe to run again.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=${BOARD_PRESET:-default}

# Debian packages: one LLVM release for everything (compiler, linker, tools, the sanitizer and
# fuzzer runtimes, the formatter), GoogleTest, the CPU emulator, QEMU with U-Boot for the test that
# boots the driver under another UEFI implementation, UEFIExtract, which checks the firmware volume
# independently, Python for the boot story's checks, Chromium, which loads the story's page in
# its test, gdb-multiarch, Debian's GDB that reads both the IA-32 and the x86-64 PE/COFF debug
# twins with their DWARF, for the test of the boot story's GDB stub, capstone, the disassembler
# of the images' coverage report, and lcov, whose genhtml makes that report's HTML. The release is
# named once, here.
# The second build of the images takes mingw-w64 GCC and GNU binutils, whose Debian packages carry
# no release in their names: the configure checks that the compilers are of the GCC release named
# here and leaves that build out otherwise.
llvm=14
gcc=12
packages=(cmake ninja-build "clang-$llvm" "lld-$llvm" "llvm-$llvm" "libclang-rt-$llvm-dev" "clang-format-$llvm"
          libgtest-dev pkg-config libunicorn-dev qemu-system-x86 u-boot-qemu mtools uefitool-cli python3 chromium gdb-multiarch
          g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64 libcapstone-dev lcov)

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

cmake --preset "$preset" -S "$repo" -DBOARD_LLVM_VERSION="$llvm" -DBOARD_GCC_VERSION="$gcc" >/dev/null
cmake --build --preset "$preset"
