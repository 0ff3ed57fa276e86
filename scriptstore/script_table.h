// The shared S3 resume script table and the operations with which writers fill it.
#pragma once

#include "firmware/boot_services.h"
#include "firmware/module_export.h"

// Describes the table; lies in ACPI NVS memory, found through PCD token 62.
struct FW_PACKED SCRIPT_TABLE_RECORD {
  UINT64 Base;       // address of the table, 0 while no table exists
  UINT32 Length;     // bytes in use, the terminator not counted
  UINT16 PageCount;  // 4 KiB pages allocated for the table
  BOOLEAN Frozen;    // closed and saved at the DXE SMM ready-to-lock point
  BOOLEAN SmmOwned;  // the SMM record, after SMM took the store over
};
static_assert(sizeof(SCRIPT_TABLE_RECORD) == 16);
static_assert(FW_OFFSET_OF(SCRIPT_TABLE_RECORD, Length) == 8);
static_assert(FW_OFFSET_OF(SCRIPT_TABLE_RECORD, PageCount) == 12);
static_assert(FW_OFFSET_OF(SCRIPT_TABLE_RECORD, Frozen) == 14);
static_assert(FW_OFFSET_OF(SCRIPT_TABLE_RECORD, SmmOwned) == 15);

// Room for a node of Size bytes at the end of the table, or NULL when the store gives none.
MODULE_EXPORT EFIAPI UINT8 *ScriptReserveEntry(UINT8 Size);
// Brings the vault's copy up to date with a node the caller has written in full.
MODULE_EXPORT EFIAPI void ScriptSyncEntry(const UINT8 *Node);
