// The register walker: read-modify-write of each register a table names, through the chipset's
// REGISTER_ACCESS_PROTOCOL, with a resume script node for every register written.
#include "firmware/hardware_io.h"
#include "firmware/pci.h"
#include "hookdxe/driver_tables.h"
#include "hookdxe/register_table.h"
#include "scriptstore/script_table.h"

namespace {

// A function that is not there answers all ones.
constexpr UINT32 kAbsentFunction = 0xFFFFFFFF;

// At device 6 function 0 only a few registers may be programmed.
constexpr UINT32 kFilteredDevice = 6;
constexpr UINT32 kFilteredFunction = 0;
constexpr UINT32 kPassList[] = {
    0x12004480, 0x12002490, 0x120044BC, 0x12004B04, 0x120043F4, 0x1200448C, 0x12004A8C, 0x12004A78,
};
// This register passes too, unless the entry programs exactly this mask.
constexpr UINT32 kMaskedPassRegister = 0x12004464;
constexpr UINT32 kMaskedPassRefusedMask = 0xFFF81FFF;

bool InFilteredFunction(UINT32 Address) {
  return PcieDevice(Address) == kFilteredDevice && PcieFunction(Address) == kFilteredFunction;
}

bool PassesDeviceFilter(UINT8 Selector, UINT32 Address, const REGISTER_TABLE_ENTRY &Entry) {
  if (Selector > 1 || !InFilteredFunction(Address)) return true;
  for (UINT32 id : kPassList) {
    if (Entry.RegisterId == id) return true;
  }
  return Entry.RegisterId == kMaskedPassRegister && Entry.AndMask != kMaskedPassRefusedMask;
}

// Records the write so the firmware repeats it on resume; without room the write stands unrecorded.
void RecordWrite(UINT32 Address, UINT32 Value) {
  UINT8 *room = ScriptReserveEntry(sizeof(SCRIPT_MEM_WRITE_NODE));
  if (room == nullptr) return;
  const SCRIPT_MEM_WRITE_NODE node = {
      kScriptMemWriteOpCode, sizeof(SCRIPT_MEM_WRITE_NODE), kScriptWidthUint32, 1, Address, Value,
  };
  *reinterpret_cast<SCRIPT_MEM_WRITE_NODE *>(room) = node;
  ScriptSyncEntry(room);
}

}  // namespace

EFIAPI void ApplyRegisterTable(UINT8 Selector, const REGISTER_TABLE_ENTRY *Table, UINT32 TableSize) {
  EFI_GUID guid = kRegisterAccessProtocolGuid;
  REGISTER_ACCESS_PROTOCOL *access = nullptr;
  if (DriverTables.BootServices->LocateProtocol(&guid, nullptr, reinterpret_cast<VOID **>(&access)) !=
      EFI_SUCCESS) {
    return;
  }
  // The index is as wide as the count, so a table handed over with more than 255 entries is
  // walked to its end rather than wrapping around.
  const UINT32 count = TableSize >> kRegisterTableEntryShift;
  for (UINT32 index = 0; index < count; ++index) {
    const REGISTER_TABLE_ENTRY &entry = Table[index];
    const UINT8 group = UINT8(entry.Group);
    UINT8 attribute = kRegisterAddressAttribute;
    const UINT32 address = UINT32(access->RegisterAddress(Selector, group, entry.RegisterId, &attribute));
    if (!PassesDeviceFilter(Selector, address, entry)) continue;
    if (MmioRead32(PcieFunctionBase(address)) == kAbsentFunction) continue;
    const UINT32 value =
        (access->RegisterRead(Selector, group, entry.RegisterId) & entry.AndMask) | entry.OrValue;
    access->RegisterWrite(Selector, group, entry.RegisterId, value);
    RecordWrite(address, value);
  }
}
