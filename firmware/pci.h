// Addresses of PCI configuration registers, for both access methods the board decodes.
#pragma once

#include "base_types.h"

inline constexpr UINT16 kPciConfigAddressPort = 0xCF8;
inline constexpr UINT16 kPciConfigDataPort = 0xCFC;
inline constexpr UINT32 kPciConfigEnable = 0x80000000u;

// Configuration mechanism #1: the value written to 0xCF8 to select a register.
inline constexpr UINT32 PciCf8Address(UINT32 bus, UINT32 device, UINT32 function, UINT32 reg) {
  return kPciConfigEnable | bus << 16 | device << 11 | function << 8 | reg;
}

// The memory-mapped (enhanced) configuration space.
inline constexpr UINT32 kPcieConfigBase = 0x80000000u;
inline constexpr UINT32 PcieAddress(UINT32 bus, UINT32 device, UINT32 function, UINT32 reg) {
  return kPcieConfigBase + (bus << 20) + (device << 15) + (function << 12) + reg;
}
static_assert(PcieAddress(0, 31, 0, 0) == 0x800F8000u);
