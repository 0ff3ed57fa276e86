#include "sim/components/default_devices.h"

#include <cstring>

#include "sim/components/pci_board.h"
#include "sim/components/register_access.h"

namespace sim {

namespace {
void PutId(std::array<uint8_t, 4096> &config, uint16_t vendor, uint16_t device) {
  std::memcpy(&config[0], &vendor, 2);
  std::memcpy(&config[2], &device, 2);
}
}  // namespace

void InstallDefaultDevices(PciBoard &pci, const DefaultDevices &devices) {
  pci.Clear();
  auto &lpc = pci.AddFunction({0, 31, 0});
  PutId(lpc, 0x8086, 0x7A06);
  std::memcpy(&lpc[0x40], &devices.acpi_base, 4);
  lpc[0x44] = devices.acpi_control;

  auto &bridge = pci.AddFunction({0, 1, 0});
  PutId(bridge, 0x8086, 0x7A38);
  bridge[0x0E] = 0x01;  // header type 1: a PCI-to-PCI bridge
  bridge[0x18] = 0;
  bridge[0x19] = devices.secondary_bus;
  bridge[0x1A] = devices.secondary_bus;

  if (devices.secondary_bus != 0) {
    for (uint8_t function = 0; function < 2; ++function) {
      auto &nic = pci.AddFunction({devices.secondary_bus, 0, function});
      PutId(nic, 0x8086, 0x1521);
      nic[0x04] = devices.nic_command[function];
      nic[0x0E] = 0x80;  // multi-function device
      std::memcpy(&nic[0x10], &devices.nic_bar0[function], 4);
      const uint64_t base = devices.nic_bar0[function] & ~0xFu;
      if (base != 0 && devices.nic_bar0[function] != 0xFFFFFFFFu) {
        auto &memory = pci.AddDeviceMemory(base, kNicBarSize);
        std::memcpy(&memory[kStationAddressOffset], devices.station_address[function], 6);
      }
    }
  }
  AddChipsetFunctions(pci);
  pci.SavePowerOnState();
}

}  // namespace sim
