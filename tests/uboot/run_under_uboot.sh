#!/usr/bin/env bash
# Boots U-Boot in QEMU from a FAT disk whose EFI/BOOT/BOOTX64.EFI is the check application, hands
# it PlatformHookDxe.efi through fw_cfg, and passes only when the application reports its verdict
# through isa-debug-exit with the pass value and prints a summary with no failure.
# Exit status: 0 pass, 1 fail, 77 skipped (a tool is missing; the reason is printed).
set -uo pipefail

qemu= rom= mformat= mcopy= mmd= app= driver= work=
while (($#)); do
  case $1 in
    --qemu) qemu=$2 ;; --rom) rom=$2 ;; --mformat) mformat=$2 ;; --mcopy) mcopy=$2 ;; --mmd) mmd=$2 ;;
    --app) app=$2 ;; --driver) driver=$2 ;; --work) work=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

skip() { echo "skipped: $1"; exit 77; }
for tool in qemu mformat mcopy mmd; do
  path=${!tool}
  [[ -n $path && $path != *-NOTFOUND && -x $path ]] || skip "$tool not found (install qemu-system-x86 and mtools)"
done
[[ -n $rom && $rom != *-NOTFOUND && -f $rom ]] || skip "U-Boot's qemu-x86_64 u-boot.rom not found (install u-boot-qemu)"
[[ -f $app && -f $driver ]] || { echo "missing build output: $app or $driver"; exit 1; }

# The same numbers as tests/uboot/verdict.h: QEMU exits with (value << 1) | 1.
readonly pass_status=$(((0x2A << 1) | 1))
readonly timeout_seconds=45

mkdir -p "$work"
disk=$work/disk.img
log=$work/console.log
# An MBR with one FAT partition from 1 MiB on, so U-Boot's partition scan finds it.
readonly part_offset=$((1024 * 1024)) part_sectors=30720
rm -f "$disk"
truncate -s $((part_offset + part_sectors * 512)) "$disk"
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
printf "\\x80\\x00\\x00\\x00\\x0e\\x00\\x00\\x00$(le32 $((part_offset / 512)))$(le32 $part_sectors)" |
  dd of="$disk" bs=1 seek=446 conv=notrunc status=none
printf '\x55\xaa' | dd of="$disk" bs=1 seek=510 conv=notrunc status=none
fat="$disk@@$part_offset"
"$mformat" -i "$fat" -T $part_sectors -h 64 -s 32 -H $((part_offset / 512)) :: || exit 1
"$mmd" -i "$fat" ::/EFI ::/EFI/BOOT || exit 1
"$mcopy" -i "$fat" "$app" ::/EFI/BOOT/BOOTX64.EFI || exit 1

# More than 2 GiB of RAM, so the page of the LPC bridge's registers at 0x800F8000 is RAM that the
# application can claim and read back. q35, because its slot 1 is free for the PCI bridge with the
# two-function device behind it that slot 4 reads (see device_behind_bridge.h).
timeout --foreground $timeout_seconds "$qemu" -machine q35 -vga none -m 2304M -bios "$rom" \
  -nographic -nic none -no-reboot \
  -device pci-bridge,id=bridge1,chassis_nr=1,bus=pcie.0,addr=1.0 \
  -device secondary-vga,bus=bridge1,addr=0.0,multifunction=on \
  -device secondary-vga,bus=bridge1,addr=0.1 \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -drive if=virtio,format=raw,file="$disk" \
  -fw_cfg name=opt/PlatformHookDxe.efi,file="$driver" </dev/null 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

summary=$(tr -d '\r' <"$log" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1)
echo "runner: QEMU exit status $status (pass is $pass_status), summary: ${summary:-none}"
if ((status == 124)); then
  echo "runner: FAIL: no verdict within $timeout_seconds s"
  exit 1
fi
if ((status != pass_status)); then
  echo "runner: FAIL: QEMU did not exit with the pass code"
  exit 1
fi
if [[ ! $summary =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]; then
  echo "runner: FAIL: the summary line is missing or counts failures"
  exit 1
fi
echo "runner: PASS"
