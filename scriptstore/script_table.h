// The layout of the shared S3 resume script table and of the record that describes it.
#pragma once

#include "firmware/base_types.h"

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
