/*
 * Sets up the bridge at 0:1.0 and the two functions behind it through the PCI configuration ports.
 * The bridge's bus numbers and memory window come first, because the functions cannot be reached
 * without them. Each function then gets a BAR inside the window and its station address, and is
 * left with its given command byte, which can be read back afterwards.
 */
#include "tests/uboot/device_behind_bridge.h"

#include "firmware/hardware_io.h"
#include "firmware/pci.h"

namespace {

constexpr UINT32 kSecondaryVga = 0x11111234;
constexpr UINT8 kHeaderTypeBridge = 0x01;
constexpr UINT8 kMemoryDecode = 0x02;
// Inside the PCI hole of a 2.25 GiB q35 machine, well away from what U-Boot assigned.
constexpr UINT32 kWindowBase = 0xC8000000u;
constexpr UINT32 kBarSize = 0x01000000;  // the framebuffer BAR of secondary-vga (16 MiB)
constexpr UINT32 kStationAddressOffset = 0x5400;

UINT32 Read32(UINT32 bus, UINT32 device, UINT32 function, UINT32 reg) {
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, PciCf8Address(bus, device, function, reg));
  return IoRead32(PCI_CONFIG_DATA_PORT);
}

void Write32(UINT32 bus, UINT32 device, UINT32 function, UINT32 reg, UINT32 value) {
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, PciCf8Address(bus, device, function, reg));
  IoWrite32(PCI_CONFIG_DATA_PORT, value);
}

void WriteCommand(UINT32 bus, UINT32 device, UINT32 function, UINT8 value) {
  // Only the low byte is written, which leaves the status register in the upper half of this dword
  // alone.
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, PciCf8Address(bus, device, function, 0x04));
  IoWrite8(PCI_CONFIG_DATA_PORT, value);
}

void PlaceStationAddress(UINT32 function, const UINT8 (&address)[6], UINT8 commandAfter) {
  const UINT32 bar = kWindowBase + function * kBarSize;
  Write32(kDeviceBus, 0, function, 0x10, bar);
  // Decoding is on just for the six writes below, which would not reach the device's memory
  // otherwise.
  WriteCommand(kDeviceBus, 0, function, kMemoryDecode);
  auto *memory = reinterpret_cast<volatile UINT8 *>(UINTN(bar + kStationAddressOffset));
  for (UINTN i = 0; i < 6; ++i) memory[i] = address[i];
  WriteCommand(kDeviceBus, 0, function, commandAfter);
}

}  // namespace

bool PrepareDeviceBehindBridge() {
  // Bit 7 of the header type only marks a multi-function device, so it is masked off.
  if (((Read32(0, 1, 0, 0x0C) >> 16) & 0x7F) != kHeaderTypeBridge) return false;
  // Primary 0, secondary and subordinate kDeviceBus; then a memory window over both BARs.
  Write32(0, 1, 0, 0x18, kDeviceBus << 16 | kDeviceBus << 8);
  const UINT32 windowLimit = kWindowBase + 2 * kBarSize - 1;
  // The limit 0xC9FFFFFF and the base 0xC8000000 give 0xC9F0C800: the upper 12 bits of each, at 1
  // MiB granularity.
  Write32(0, 1, 0, 0x20, (windowLimit & 0xFFF00000u) | (kWindowBase >> 16));
  WriteCommand(0, 1, 0, 0x07);

  for (UINT32 function = 0; function < 2; ++function) {
    if (Read32(kDeviceBus, 0, function, 0x00) != kSecondaryVga) return false;
  }
  PlaceStationAddress(0, kStationAddress0, kDeviceCommandBefore0);
  PlaceStationAddress(1, kStationAddress1, kDeviceCommandBefore1);
  return true;
}

UINT8 DeviceCommandByte(UINT32 function) {
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, PciCf8Address(kDeviceBus, 0, function, 0x04));
  return IoRead8(PCI_CONFIG_DATA_PORT);
}

UINT32 DeviceBar0(UINT32 function) { return Read32(kDeviceBus, 0, function, 0x10); }
