// The shared record: one page of ACPI NVS memory below 4 GiB whose address every copy of the store
// finds in token 62.
#include "drivercore/driver_tables.h"
#include "drivercore/pcd_access.h"
#include "firmware/memory.h"
#include "scriptstore/store_internal.h"

SCRIPT_TABLE_RECORD *ActiveRecord;
UINT64 VaultCopyLength;

EFI_STATUS EFIAPI ScriptOpenRecord(BOOLEAN *Created) {
  *Created = FALSE;
  UINT64 address = GetPcdProtocol()->Get64(ScriptRecordToken);
  if (address == 0) {
    EFI_PHYSICAL_ADDRESS page = 0xFFFFFFFF;
    if (IsError(StartupTables.BootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &page))) {
      return EFI_OUT_OF_RESOURCES;
    }
    GetPcdProtocol()->Set64(ScriptRecordToken, page);
    ZeroBytes(reinterpret_cast<VOID *>(UINTN(page)), sizeof(SCRIPT_TABLE_RECORD));
    address = page;
    *Created = TRUE;
  }
  ActiveRecord = reinterpret_cast<SCRIPT_TABLE_RECORD *>(UINTN(address));
  return EFI_SUCCESS;
}
