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

// The head every node of the table begins with.
struct FW_PACKED SCRIPT_NODE_HEAD {
  UINT16 OpCode;
  UINT8 NodeLength;  // size of the whole node in bytes
};
static_assert(sizeof(SCRIPT_NODE_HEAD) == 3);

// The first node of the table. The bytes the store never writes keep what the pages held.
struct FW_PACKED SCRIPT_TABLE_HEADER {
  SCRIPT_NODE_HEAD Head;
  UINT8 Unused0[2];
  UINT32 TotalLength;  // whole table, terminator included; 0 until the first close
  UINT8 Unused1[4];
};
static_assert(sizeof(SCRIPT_TABLE_HEADER) == 13);
static_assert(FW_OFFSET_OF(SCRIPT_TABLE_HEADER, Head.NodeLength) == 2);
static_assert(FW_OFFSET_OF(SCRIPT_TABLE_HEADER, TotalLength) == 5);

// The node a closed table ends with, right behind the last reserved node.
using SCRIPT_TERMINATOR = SCRIPT_NODE_HEAD;

inline constexpr UINT16 SCRIPT_TABLE_HEADER_OPCODE = 0x00AA;
inline constexpr UINT16 SCRIPT_TERMINATOR_OPCODE = 0x00FF;
inline constexpr UINT32 kScriptPageSize = 4096;
inline constexpr UINT16 kScriptFirstPageCount = 4;
inline constexpr UINT16 kScriptGrowthPages = 2;
// Boot-time appends keep this many pages at the end free for appends after the SMM lock.
inline constexpr UINT16 kScriptReservedPages = 2;

// The store's state, one set per loaded copy of the driver.
MODULE_EXPORT SCRIPT_TABLE_RECORD *ActiveRecord;  // the record every operation works on
MODULE_EXPORT UINT64 VaultCopyLength;             // length of the vault's working copy, set in SMM

// Finds the shared record through token 62, creating it when nobody has yet. *Created tells
// whether this call made it.
MODULE_EXPORT EFIAPI EFI_STATUS ScriptOpenRecord(BOOLEAN *Created);
// Room for a node of Size bytes at the end of the table, or NULL when the store gives none.
MODULE_EXPORT EFIAPI UINT8 *ScriptReserveEntry(UINT8 Size);
// Brings the vault's copy up to date with a node the caller has written in full.
MODULE_EXPORT EFIAPI void ScriptSyncEntry(const UINT8 *Node);
// Writes the terminator behind the last node and the total length into the header. Returns the
// table's address, or NULL when there is no table.
MODULE_EXPORT EFIAPI UINT8 *ScriptCloseTable();

// The two append paths ScriptReserveEntry chooses between.
UINT8 *ScriptReserveBootTime(SCRIPT_TABLE_RECORD &Record, UINT8 Size);
UINT8 *ScriptReserveRunTime(SCRIPT_TABLE_RECORD &Record, UINT8 Size);

inline UINT8 *ScriptTableAt(UINT64 Base) { return reinterpret_cast<UINT8 *>(UINTN(Base)); }
