// The client of the SMM vault: four operations, each one message through
// EFI_SMM_COMMUNICATION_PROTOCOL. The result is the Status the vault wrote into the message, or
// all ones when it never answered.
#pragma once

#include "firmware/guid.h"
#include "firmware/module_export.h"
#include "firmware/status.h"

MODULE_EXPORT EFI_STATUS EFIAPI VaultSave(const EFI_GUID *Guid, const VOID *Buffer, UINT64 Length);
MODULE_EXPORT EFI_STATUS EFIAPI VaultUpdate(const EFI_GUID *Guid, UINT64 Offset, const VOID *Buffer,
                                            UINT64 Length);
// Buffer and Length are both given or both absent; *Length receives what the vault reports,
// whatever the status.
MODULE_EXPORT EFI_STATUS EFIAPI VaultRestore(const EFI_GUID *Guid, VOID *Buffer, UINT64 *Length);
MODULE_EXPORT EFI_STATUS EFIAPI VaultSetAttributes(const EFI_GUID *Guid, UINT64 Attributes);
