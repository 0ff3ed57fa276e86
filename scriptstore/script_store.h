// The resume script store's public interface: its start-up, run once by every loaded copy of the
// driver, and the operations with which script writers fill the shared table.
#pragma once

#include "firmware/boot_services.h"
#include "firmware/module_export.h"

MODULE_EXPORT EFI_STATUS EFIAPI ScriptStoreInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Room for a node of Size bytes at the end of the table, or NULL when the store gives none.
MODULE_EXPORT UINT8 *EFIAPI ScriptReserveEntry(UINT8 Size);
// Brings the vault's copy up to date with a node the caller has written in full.
MODULE_EXPORT void EFIAPI ScriptSyncEntry(const UINT8 *Node);
// Writes the terminator behind the last node and the total length into the header. Returns the
// table's address, or NULL when there is no table.
MODULE_EXPORT UINT8 *EFIAPI ScriptCloseTable();
