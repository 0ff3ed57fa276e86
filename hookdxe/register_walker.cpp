// The register walker: read-modify-write of each register a table names, through the chipset's
// REGISTER_ACCESS_PROTOCOL, with a resume script node for every register written.
#include "hookdxe/register_walker.h"

#include "drivercore/driver_tables.h"
#include "drivercore/locate_protocol.h"
#include "firmware/hardware_io.h"
#include "firmware/pci.h"
#include "hookdxe/register_access_protocol.h"
#include "hookdxe/script_mem_write_node.h"
#include "scriptstore/script_store.h"

namespace {

// A function that is not there answers all ones.
constexpr UINT32 ABSENT_FUNCTION = 0xFFFFFFFF;

// At device 6 function 0 only a few registers may be programmed.
constexpr UINT32 FILTERED_DEVICE = 6;
constexpr UINT32 FILTERED_FUNCTION = 0;
// They all lie at 0x1200xxxx: the list keeps their low halves.
constexpr UINT32 PASS_LIST_BASE = 0x12000000;
constexpr UINT16 PASS_LIST[] = {0x4480, 0x2490, 0x44BC, 0x4B04, 0x43F4, 0x448C, 0x4A8C, 0x4A78};
// This register passes too, unless the entry programs exactly this mask.
constexpr UINT32 MASKED_PASS_REGISTER = 0x12004464;
constexpr UINT32 MASKED_PASS_REFUSED_MASK = 0xFFF81FFF;

bool InFilteredFunction(UINT32 Address) {
  return PcieDevice(Address) == FILTERED_DEVICE && PcieFunction(Address) == FILTERED_FUNCTION;
}

bool PassesDeviceFilter(UINT8 Selector, UINT32 Address, const REGISTER_TABLE_ENTRY &Entry) {
  if (Selector > 1 || !InFilteredFunction(Address)) return true;
  const UINT32 offset = Entry.RegisterId - PASS_LIST_BASE;
  for (UINT16 id : PASS_LIST) {
    if (offset == id) return true;
  }
  return Entry.RegisterId == MASKED_PASS_REGISTER && Entry.AndMask != MASKED_PASS_REFUSED_MASK;
}

// Records the write so the firmware repeats it on resume; without room the write stands unrecorded.
void RecordWrite(UINT32 Address, UINT32 Value) {
  UINT8 *room = ScriptReserveEntry(sizeof(SCRIPT_MEM_WRITE_NODE));
  if (room == nullptr) return;
  const SCRIPT_MEM_WRITE_NODE node = {
      SCRIPT_MEM_WRITE_OPCODE, sizeof(SCRIPT_MEM_WRITE_NODE), SCRIPT_WIDTH_UINT32, 1, Address, Value,
  };
  *reinterpret_cast<SCRIPT_MEM_WRITE_NODE *>(room) = node;
  ScriptSyncEntry(room);
}

}  // namespace

void EFIAPI ApplyRegisterTable(UINT8 Selector, const REGISTER_TABLE_ENTRY *Table, UINT32 TableSize) {
  REGISTER_ACCESS_PROTOCOL *located = nullptr;
  if (!IsSuccess(LocateProtocol(DriverTables, &located))) return;
  // A copy the lookup cannot have written: kept in a register rather than read back from the stack
  // for each of the three calls per entry.
  REGISTER_ACCESS_PROTOCOL *const access = located;
  // Walked to the last whole entry, however many entries the table holds. A pointer walk keeps
  // fewer values live than an index, so less code and stack.
  const REGISTER_TABLE_ENTRY *end = Table + (TableSize >> REGISTER_TABLE_ENTRY_SHIFT);
  for (const REGISTER_TABLE_ENTRY *next = Table; next != end; ++next) {
    const REGISTER_TABLE_ENTRY &entry = *next;
    const UINT8 group = UINT8(entry.Group);
    UINT8 attribute = REGISTER_ADDRESS_ATTRIBUTE;
    const UINT32 address = UINT32(access->RegisterAddress(Selector, group, entry.RegisterId, &attribute));
    if (!PassesDeviceFilter(Selector, address, entry)) continue;
    if (MmioRead32(PcieFunctionBase(address)) == ABSENT_FUNCTION) continue;
    const UINT32 value =
        (access->RegisterRead(Selector, group, entry.RegisterId) & entry.AndMask) | entry.OrValue;
    access->RegisterWrite(Selector, group, entry.RegisterId, value);
    RecordWrite(address, value);
  }
}
