// The resume script store's start-up and its two lock-point notifications.
#pragma once

#include "firmware/boot_services.h"
#include "firmware/module_export.h"
#include "scriptstore/script_table.h"

// The SMM copy of the record, shared by every copy of the store that runs in SMM through token 63;
// NULL in a copy outside SMM.
MODULE_EXPORT SCRIPT_TABLE_RECORD *SmmRecord;

MODULE_EXPORT EFIAPI EFI_STATUS ScriptStoreInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// DXE SMM ready-to-lock: close, freeze and save the table once.
MODULE_EXPORT EFIAPI void OnDxeSmmReadyToLock(EFI_EVENT Event, VOID *Context);
// SMM ready-to-lock, in SMM: switch this copy to the SMM record.
MODULE_EXPORT EFIAPI EFI_STATUS OnSmmReadyToLock(const EFI_GUID *Protocol, VOID *Interface,
                                                 EFI_HANDLE Handle);
