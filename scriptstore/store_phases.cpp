// The store's start-up.
#include "scriptstore/script_store.h"
#include "scriptstore/script_table.h"

EFIAPI EFI_STATUS ScriptStoreInit(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  BOOLEAN created;
  return ScriptOpenRecord(&created);
}
