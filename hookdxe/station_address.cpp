// Slot 4: the station addresses of the two-function network device behind the bridge at bus 0,
// device 1, function 0, read through PCI configuration mechanism #1 and the device's BAR0 memory.
#include "firmware/hardware_io.h"
#include "firmware/pci.h"
#include "hookdxe/hook_protocol.h"

namespace {

constexpr UINT8 kCommandIoMemoryBusMaster = 0x07;
constexpr UINT32 kStationAddressOffset = 0x5400;
constexpr UINTN kStationAddressLength = 6;

UINT32 ConfigRead32(UINT32 select) {
  IoWrite32(kPciConfigAddressPort, select);
  return IoRead32(kPciConfigDataPort);
}

UINT8 ConfigRead8(UINT32 select) {
  IoWrite32(kPciConfigAddressPort, select);
  return IoRead8(kPciConfigDataPort);
}

void ConfigWrite8(UINT32 select, UINT8 value) {
  IoWrite32(kPciConfigAddressPort, select);
  IoWrite8(kPciConfigDataPort, value);
}

// A function that does not answer reads all ones, so its BAR carries no memory base; a base of 0
// is no decoded range either. Reading 0x5400 bytes past either would reach unrelated memory.
bool DecodesMemory(UINT32 bar) { return bar != 0xFFFFFFFFu && (bar & kPciBarMemoryBaseMask) != 0; }

// Reads one function's station address into Destination with memory decoding switched on for the
// duration, and gives the function its command byte back afterwards.
void ReadFunctionStationAddress(UINT32 bus, UINT32 function, UINT8 *Destination) {
  const UINT32 command = PciCf8Address(bus, 0, function, kPciCommandRegister);
  const UINT32 bar0 = PciCf8Address(bus, 0, function, kPciBar0Register);

  const UINT8 savedCommand = ConfigRead8(command);
  ConfigWrite8(command, kCommandIoMemoryBusMaster);
  const UINT32 bar = ConfigRead32(bar0);
  if (DecodesMemory(bar)) {
    const UINT32 base = (bar & kPciBarMemoryBaseMask) + kStationAddressOffset;
    for (UINTN i = 0; i < kStationAddressLength; ++i) Destination[i] = MmioRead8(base + UINT32(i));
  }
  ConfigWrite8(command, savedCommand);
}

}  // namespace

EFIAPI EFI_STATUS HookReadStationAddresses(UINT8 *RecordA, UINT8 *RecordB) {
  const UINT32 busNumbers = ConfigRead32(PciCf8Address(0, 1, 0, kPciBusNumbersRegister));
  const UINT32 secondaryBus = (busNumbers >> 8) & 0xFF;
  if (secondaryBus != 0) {
    ReadFunctionStationAddress(secondaryBus, 0, RecordA + 4);
    ReadFunctionStationAddress(secondaryBus, 1, RecordB + 1);
  }
  RecordB[0] = 1;
  return EFI_SUCCESS;
}
