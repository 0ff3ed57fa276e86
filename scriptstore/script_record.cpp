// The shared record: one page of ACPI NVS memory below 4 GiB whose address every copy of the store
// finds in token 62.
#include "drivercore/driver_tables.h"
#include "drivercore/pcd_access.h"
#include "drivercore/platform_constants.h"
#include "scriptstore/store_internal.h"

SCRIPT_TABLE_RECORD *ActiveRecord;
UINT64 VaultCopyLength;

namespace {

// Allocates the shared record, publishes it in token 62, clears it and makes it the active one.
// Left for the optimiser to fold into ScriptOpenRecord: out of line it kept the entry's deepest
// stack lower, at a cost in code, and the stack is within its budget either way.
bool CreateRecord() {
  EFI_PHYSICAL_ADDRESS page = 0xFFFFFFFF;
  if (IsError(StartupTables.BootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &page))) {
    return false;
  }
  GetPcdProtocol()->Set64(ScriptRecordToken, page);
  ActiveRecord = reinterpret_cast<SCRIPT_TABLE_RECORD *>(UINTN(page));
  // One record assignment: the same zero bytes as a byte loop, in far fewer instructions.
  *ActiveRecord = SCRIPT_TABLE_RECORD{};
  return true;
}

}  // namespace

SCRIPT_RECORD_OPENING EFIAPI ScriptOpenRecord() {
  const UINT64 address = GetPcdProtocol()->Get64(ScriptRecordToken);
  if (address != 0) {
    ActiveRecord = reinterpret_cast<SCRIPT_TABLE_RECORD *>(UINTN(address));
    return SCRIPT_RECORD_FOUND;
  }
  return CreateRecord() ? SCRIPT_RECORD_CREATED : SCRIPT_RECORD_NOT_CREATED;
}
