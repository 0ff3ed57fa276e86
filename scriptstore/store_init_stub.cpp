// The resume script store until it lands: nothing to arrange, and no room for any node.
#include "scriptstore/script_store.h"
#include "scriptstore/script_table.h"

EFIAPI EFI_STATUS ScriptStoreInit(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }
EFIAPI UINT8 *ScriptReserveEntry(UINT8) { return nullptr; }
EFIAPI void ScriptSyncEntry(const UINT8 *) {}
