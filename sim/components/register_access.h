// REGISTER_ACCESS_PROTOCOL as an outside component: the chipset's own way of naming registers. A
// register map turns a group and a register id into a register of a PCI function on the board;
// RegisterAddress answers that register's address in the memory-mapped configuration window, and
// RegisterRead/RegisterWrite reach the very same register, so a replayed script write at that
// address has the effect of the RegisterWrite it recorded. Every call is recorded in order.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/components/pci_board.h"
#include "sim/core/physical_memory.h"
#include "sim/services/dxe_core.h"

namespace sim {

struct RegisterMapping {
  uint8_t group;
  uint32_t register_id;
  PciLocation at;
  uint16_t offset;  // within the function's 4 KiB configuration space
  // Bits 32 to 63 of the answer of RegisterAddress; the walker is to keep only the low 32 bits.
  uint32_t address_high = 0;
  // A rule for the whole group rather than one register: every id of the group lies in `at`, at
  // the offset the id's low 12 bits give (register_id and offset are not looked at).
  bool any_register = false;
};

struct RegisterAccessCall {
  enum Kind : uint8_t { kAddress, kRead, kWrite };
  Kind kind;
  uint8_t selector;
  uint8_t group;
  uint32_t register_id;
  // kAddress: the byte the caller passed by pointer; kRead: the value answered; kWrite: the value.
  uint32_t value;
  bool operator==(const RegisterAccessCall &) const = default;
};

// The chipset names a register of a function by an id whose low 12 bits are its offset.
inline uint16_t RegisterOffsetOf(uint32_t register_id) { return uint16_t(PcieRegister(register_id)); }

// The function that unmapped registers lie in: nothing answers there.
inline constexpr PciLocation kUnmappedFunction = {0xFF, 31, 7};

// The chipset's functions as the default map uses them. Device 6 function 0 is present so that
// the walker's device filter has something to refuse; group 9 lies in a function that is absent.
inline constexpr PciLocation kChipsetFilteredFunction = {0, 6, 0};
inline constexpr PciLocation kChipsetPresentFunctions[] = {
    {0, 6, 0}, {0, 8, 0}, {0, 8, 1}, {0, 9, 0}, {0, 9, 1}};
inline constexpr PciLocation kChipsetAbsentFunction = {0, 10, 0};
// The registers of the chipset's functions that hold kChipsetPowerOnValue out of reset: those
// slot 9's tables program today. Any other id a table names is answered all the same.
inline constexpr uint32_t kChipsetResetRegisters[] = {0x12004A80, 0x12004A84, 0x12004438, 0x120043CC};
inline constexpr uint32_t kChipsetPowerOnValue = 0xA5A5A5A5;

// Each group of slot 9's tables in its function: the reset registers by name, and a rule that
// places every other id of the group at its low 12 bits.
std::vector<RegisterMapping> DefaultRegisterMap();

struct RegisterAccess {
  // Its interface lies in the DXE core's memory and is installed in its database; the registers
  // it names are `pci`'s, and the byte a caller passes by pointer lies in `memory`.
  RegisterAccess(DxeCore &dxe, PhysicalMemory &memory, PciBoard &pci)
      : dxe_(dxe), memory_(memory), pci_(pci) {}

  // Installs the protocol on a new handle with the given map; returns the interface address.
  uint64_t Install(std::vector<RegisterMapping> register_map = DefaultRegisterMap());

  std::vector<RegisterMapping> map;  // the selector does not change where a register lies
  std::vector<RegisterAccessCall> calls;
  uint64_t interface = 0;  // 0 until installed

  // Where a group and register id lie: the first entry for that register, or the first rule for
  // its group; ids the map does not know lie in an absent function.
  RegisterMapping Find(uint8_t group, uint32_t register_id) const;
  size_t Count(RegisterAccessCall::Kind kind) const;

  // What its services use.
  PhysicalMemory &memory() { return memory_; }
  PciBoard &pci() { return pci_; }

 private:
  DxeCore &dxe_;
  PhysicalMemory &memory_;
  PciBoard &pci_;
};

}  // namespace sim
