// Slot 4: the station addresses of the two-function network device behind the bridge at bus 0,
// device 1, function 0, read through PCI configuration mechanism #1 and the device's BAR0 memory.
#include "drivercore/smram_map.h"
#include "firmware/hardware_io.h"
#include "firmware/pci.h"
#include "hookdxe/hook_protocol.h"

namespace {

constexpr UINT8 COMMAND_IO_MEMORY_BUS_MASTER = 0x07;
constexpr UINT32 STATION_ADDRESS_OFFSET = 0x5400;
constexpr UINTN STATION_ADDRESS_LENGTH = 6;

UINT32 ConfigRead32(UINT32 Select) {
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, Select);
  return IoRead32(PCI_CONFIG_DATA_PORT);
}

UINT8 ConfigRead8(UINT32 Select) {
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, Select);
  return IoRead8(PCI_CONFIG_DATA_PORT);
}

void ConfigWrite8(UINT32 Select, UINT8 Value) {
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, Select);
  IoWrite8(PCI_CONFIG_DATA_PORT, Value);
}

// A function that does not answer reads all ones, so its BAR carries no memory base; a base of 0
// is no decoded range either. Reading 0x5400 bytes past either would reach unrelated memory.
bool DecodesMemory(UINT32 Bar) { return Bar != 0xFFFFFFFFu && (Bar & PCI_BAR_MEMORY_BASE_MASK) != 0; }

// Reads one function's station address into Destination with memory decoding switched on for the
// duration, and gives the function its command byte back afterwards. FunctionSelect selects the
// function's register 0; adding a register to it makes each select one instruction (with the
// caller building FunctionSelect once for the slot).
void ReadFunctionStationAddress(UINT8 *Destination, UINT32 FunctionSelect) {
  const UINT32 command = FunctionSelect + PCI_COMMAND_REGISTER;
  const UINT32 bar0 = FunctionSelect + PCI_BAR0_REGISTER;

  const UINT8 savedCommand = ConfigRead8(command);
  ConfigWrite8(command, COMMAND_IO_MEMORY_BUS_MASTER);
  const UINT32 bar = ConfigRead32(bar0);
  const UINT32 base = (bar & PCI_BAR_MEMORY_BASE_MASK) + STATION_ADDRESS_OFFSET;
  // The OS can point the bridge and the BAR anywhere: the SMM copy reads no SMRAM for it. The
  // window starts 16-byte aligned in 32 bits, so it ends below 4 GiB, as WindowOutsideSmram needs,
  // and its bytes' addresses may be summed in 64 bits (the base is masked once).
  if (DecodesMemory(bar) && (!SmmCopy || WindowOutsideSmram(base, STATION_ADDRESS_LENGTH))) {
    // Tested at its foot, as the length is fixed: one jump fewer.
    UINTN i = 0;
    do Destination[i] = MmioRead8(UINTN(base) + i);
    while (++i < STATION_ADDRESS_LENGTH);
  }
  ConfigWrite8(command, savedCommand);
}

}  // namespace

EFI_STATUS EFIAPI HookReadStationAddresses(UINT8 *RecordA, UINT8 *RecordB) {
  const UINT32 busNumbers = ConfigRead32(PciCf8Address(0, 1, 0, PCI_BUS_NUMBERS_REGISTER));
  const UINT32 secondaryBus = (busNumbers >> 8) & 0xFF;
  if (secondaryBus != 0) {
    ReadFunctionStationAddress(RecordA + 4, PciCf8Address(secondaryBus, 0, 0, 0));
    ReadFunctionStationAddress(RecordB + 1, PciCf8Address(secondaryBus, 0, 1, 0));
  }
  RecordB[0] = 1;
  return EFI_SUCCESS;
}
