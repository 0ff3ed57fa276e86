// The two-function device that slot 4 reads, behind the PCI bridge at bus 0, device 1, function 0.
// QEMU's network models answer a byte read of a register with the register's lowest byte whatever
// the byte's address, so they cannot show six 8-bit reads; two secondary-vga functions stand in:
// their BAR0 is byte-addressable memory and reads with bit 3 (prefetchable) set. The application
// writes a station address at offset 0x5400 of each, and leaves memory decoding off, so slot 4 can
// only read them by switching it on. U-Boot leaves the bridge half configured (no subordinate bus),
// so the application also sets its bus numbers and memory window.
#pragma once

#include "firmware/base_types.h"

inline constexpr UINT8 kStationAddress0[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
inline constexpr UINT8 kStationAddress1[6] = {0x52, 0x54, 0x00, 0x65, 0x43, 0x21};
// The command bytes the functions hold before and after slot 4: memory decoding off in both.
inline constexpr UINT8 kDeviceCommandBefore0 = 0x00;
inline constexpr UINT8 kDeviceCommandBefore1 = 0x04;
inline constexpr UINT32 kDeviceBus = 1;

// FALSE when 0:1.0 is no PCI-to-PCI bridge or the two functions do not answer behind it.
bool PrepareDeviceBehindBridge();
UINT8 DeviceCommandByte(UINT32 function);
UINT32 DeviceBar0(UINT32 function);
