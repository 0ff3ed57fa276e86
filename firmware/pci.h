// PCI configuration registers and their addresses, for both access methods, used by the modules
// and by the board that decodes them: one place for the register offsets, the 0xCF8 select value
// and its decode, and the memory-mapped (enhanced) configuration address and its decode.
#pragma once

#include "base_types.h"

// Offsets in every function's configuration header.
inline constexpr UINT32 PCI_VENDOR_ID_REGISTER = 0x00;
inline constexpr UINT32 PCI_DEVICE_ID_REGISTER = 0x02;
inline constexpr UINT32 PCI_COMMAND_REGISTER = 0x04;
inline constexpr UINT32 PCI_HEADER_TYPE_REGISTER = 0x0E;
inline constexpr UINT32 PCI_BAR0_REGISTER = 0x10;
// A PCI-to-PCI bridge's primary, secondary and subordinate bus numbers, one byte each.
inline constexpr UINT32 PCI_BUS_NUMBERS_REGISTER = 0x18;
inline constexpr UINT32 PCI_SECONDARY_BUS_REGISTER = 0x19;
inline constexpr UINT32 PCI_SUBORDINATE_BUS_REGISTER = 0x1A;

inline constexpr UINT8 PCI_HEADER_TYPE_BRIDGE = 0x01;
inline constexpr UINT8 PCI_HEADER_MULTI_FUNCTION = 0x80;
// Bits 3 to 0 of a memory BAR describe it; the rest is the base.
inline constexpr UINT32 PCI_BAR_MEMORY_BASE_MASK = ~0xFu;

// Configuration mechanism #1: a 32-bit write to 0xCF8 selects a register, 0xCFC (to 0xCFF)
// carries its data.
inline constexpr UINT16 PCI_CONFIG_ADDRESS_PORT = 0xCF8;
inline constexpr UINT16 PCI_CONFIG_DATA_PORT = 0xCFC;
inline constexpr UINT16 PCI_CONFIG_DATA_PORT_END = 0xD00;  // one past the last data port
inline constexpr UINT32 PCI_CONFIG_ENABLE = 0x80000000u;

// The value written to 0xCF8 to select a register.
inline constexpr UINT32 PciCf8Address(UINT32 bus, UINT32 device, UINT32 function, UINT32 reg) {
  return PCI_CONFIG_ENABLE | bus << 16 | device << 11 | function << 8 | reg;
}
// The decode of a select value: which function, and the dword of its register (the data port
// adds the byte within it).
inline constexpr bool PciCf8Enabled(UINT32 select) { return (select & PCI_CONFIG_ENABLE) != 0; }
inline constexpr UINT8 PciCf8Bus(UINT32 select) { return UINT8(select >> 16); }
inline constexpr UINT8 PciCf8Device(UINT32 select) { return UINT8((select >> 11) & 0x1F); }
inline constexpr UINT8 PciCf8Function(UINT32 select) { return UINT8((select >> 8) & 0x7); }
inline constexpr UINT32 PciCf8Register(UINT32 select) { return select & 0xFC; }
static_assert(PciCf8Address(0, 1, 0, 0x18) == 0x80000818u);
static_assert(PciCf8Bus(PciCf8Address(2, 0, 1, 0x10)) == 2 && PciCf8Function(0x80020110u) == 1);

// The memory-mapped (enhanced) configuration space: bus in bits 20 to 27, device in bits 15 to 19,
// function in bits 12 to 14, register offset in bits 0 to 11.
inline constexpr UINT32 PCIE_CONFIG_BASE = 0x80000000u;
inline constexpr UINT32 PCIE_CONFIG_SIZE = 0x10000000u;  // 256 buses
inline constexpr UINT32 PCIE_FUNCTION_SPACE = 0x1000;
inline constexpr UINT32 PcieAddress(UINT32 bus, UINT32 device, UINT32 function, UINT32 reg) {
  return PCIE_CONFIG_BASE + (bus << 20) + (device << 15) + (function << 12) + reg;
}
inline constexpr bool InPcieConfigSpace(UINT64 address) {
  return address >= PCIE_CONFIG_BASE && address - PCIE_CONFIG_BASE < PCIE_CONFIG_SIZE;
}
inline constexpr UINT8 PcieBus(UINT32 address) { return UINT8(address >> 20); }
inline constexpr UINT8 PcieDevice(UINT32 address) { return UINT8((address >> 15) & 0x1F); }
inline constexpr UINT8 PcieFunction(UINT32 address) { return UINT8((address >> 12) & 0x7); }
inline constexpr UINT32 PcieRegister(UINT32 address) { return address & (PCIE_FUNCTION_SPACE - 1); }
// The start of the configuration space of the function that holds the register at `address`.
inline constexpr UINT32 PcieFunctionBase(UINT32 address) { return address & ~(PCIE_FUNCTION_SPACE - 1); }
static_assert(PcieAddress(0, 31, 0, 0) == 0x800F8000u);
static_assert(PcieAddress(0, 31, 0, 0x44) == 0x800F8044u);
static_assert(PcieBus(PcieAddress(1, 6, 3, 0xA80)) == 1 && PcieDevice(PcieAddress(1, 6, 3, 0xA80)) == 6);
static_assert(PcieFunction(PcieAddress(1, 6, 3, 0xA80)) == 3 &&
              PcieRegister(PcieAddress(1, 6, 3, 0xA80)) == 0xA80);
static_assert(PcieFunctionBase(PcieAddress(1, 6, 3, 0xA80)) == PcieAddress(1, 6, 3, 0));
