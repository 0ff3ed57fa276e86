// Start-up of the resume script store until the store lands: nothing to arrange yet.
#include "scriptstore/script_store.h"

EFIAPI EFI_STATUS ScriptStoreInit(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }
