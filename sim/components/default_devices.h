// The board's PCI functions as they come out of reset, as a list of descriptors: the LPC bridge,
// the PCI bridge, the two-function network device behind it and the chipset's functions. A test
// changes the named settings below, or adds a function of its own with one more list entry.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/components/pci_board.h"

namespace sim {

// A register that holds more than zero out of reset.
struct PciRegisterValue {
  uint16_t offset;
  uint8_t width;  // bytes: 1, 2 or 4
  uint32_t value;
};

// Memory a function's BAR decodes, with the bytes that are not zero.
struct PciDeviceMemory {
  uint64_t base = 0;  // 0: the function decodes none
  uint64_t size = 0;
  uint32_t offset = 0;  // where `bytes` begin within it
  std::vector<uint8_t> bytes = {};
};

struct PciFunction {
  PciLocation at;
  uint16_t vendor_id;
  uint16_t device_id;
  uint8_t header_type = 0;
  std::vector<PciRegisterValue> registers = {};
  PciDeviceMemory memory = {};
};

inline constexpr uint64_t kNicBarSize = 0x10000;
inline constexpr uint32_t kStationAddressOffset = 0x5400;

// What the board's own functions hold, and any functions a test adds.
struct DefaultDevices {
  // LPC bridge, bus 0 device 31 function 0: ACPI base (0x40) and control (0x44).
  uint32_t acpi_base = 0x00000001;
  uint8_t acpi_control = 0x00;
  // PCI bridge, bus 0 device 1 function 0: register 0x18 holds primary, secondary, subordinate.
  // The subordinate bus lies above the secondary, so a read of the wrong byte finds another bus.
  uint8_t secondary_bus = 2;
  uint8_t subordinate_bus = 4;
  // The two-function network device 0 behind it, with BAR0 memory holding station addresses.
  uint32_t nic_bar0[2] = {0x90000000, 0x90010000};
  uint8_t nic_command[2] = {0x06, 0x02};
  uint8_t station_address[2][6] = {{0x00, 0x1B, 0x21, 0xA0, 0xB1, 0xC2},
                                   {0x00, 0x1B, 0x21, 0xA0, 0xB1, 0xC3}};
  // Functions the board gains beyond its own, installed after them.
  std::vector<PciFunction> more_functions = {};
};

// Every function of the board, its own first and `devices.more_functions` after them.
std::vector<PciFunction> BoardPciFunctions(const DefaultDevices &devices = {});

// Builds the functions into the register model (replacing whatever it held) and records them as
// the power-on state.
void InstallPciFunctions(PciBoard &pci, const std::vector<PciFunction> &functions);
void InstallDefaultDevices(PciBoard &pci, const DefaultDevices &devices = {});

}  // namespace sim
