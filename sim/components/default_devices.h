// The board's devices as they come out of reset, as data a test can change in a few lines.
#pragma once

#include <cstdint>

namespace sim {

class PciBoard;

struct DefaultDevices {
  // LPC bridge, bus 0 device 31 function 0: ACPI base (0x40) and control (0x44).
  uint32_t acpi_base = 0x00000001;
  uint8_t acpi_control = 0x00;
  // PCI bridge, bus 0 device 1 function 0: register 0x18 holds primary, secondary, subordinate.
  uint8_t secondary_bus = 2;
  // The two-function network device 0 behind it, with BAR0 memory holding station addresses.
  uint32_t nic_bar0[2] = {0x90000000, 0x90010000};
  uint8_t nic_command[2] = {0x06, 0x02};
  uint8_t station_address[2][6] = {{0x00, 0x1B, 0x21, 0xA0, 0xB1, 0xC2},
                                   {0x00, 0x1B, 0x21, 0xA0, 0xB1, 0xC3}};
};

inline constexpr uint64_t kNicBarSize = 0x10000;
inline constexpr uint32_t kStationAddressOffset = 0x5400;

// Builds the devices into the register model and records them as the power-on state.
void InstallDefaultDevices(PciBoard &pci, const DefaultDevices &devices = {});

}  // namespace sim
