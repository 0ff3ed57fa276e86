// The S3 resume script table as it lies in memory and leaves the system: SCRIPT_TABLE_RECORD,
// which describes it, the header it begins with, the memory-write node the register walker
// appends, and the terminator a closed table ends with. Little-endian and byte-packed.
#pragma once

#include "firmware/base_types.h"

namespace formats {

inline constexpr UINT16 kScriptTableHeaderOpCode = 0x00AA;
inline constexpr UINT16 kScriptTerminatorOpCode = 0x00FF;
inline constexpr UINT16 kScriptMemWriteOpCode = 0x0002;
// The Width of a memory-write node: 0, 1, 2, 3 for 8, 16, 32, 64 bits.
inline constexpr UINT32 kScriptWidthUint32 = 2;

// The table's pages: four at first, two more at every move; boot-time appends keep the last two
// free for appends after the SMM ready-to-lock point.
inline constexpr UINT64 kScriptPageSize = 4096;
inline constexpr UINT16 kScriptFirstPageCount = 4;
inline constexpr UINT16 kScriptGrowthPages = 2;
inline constexpr UINT16 kScriptReservedPages = 2;

// 16 bytes at the address token 62 (or, for the SMM copy, token 63) holds.
struct FW_PACKED ScriptTableRecord {
  UINT64 Base;       // the table's address, 0 while there is none
  UINT32 Length;     // bytes in use, the terminator not counted
  UINT16 PageCount;  // 4 KiB pages allocated for the table
  BOOLEAN Frozen;    // closed and saved at the DXE SMM ready-to-lock point
  BOOLEAN SmmOwned;  // set in the SMM record when SMM took the store over
};
static_assert(sizeof(ScriptTableRecord) == 16);
static_assert(FW_OFFSET_OF(ScriptTableRecord, Length) == 8);
static_assert(FW_OFFSET_OF(ScriptTableRecord, PageCount) == 12);
static_assert(FW_OFFSET_OF(ScriptTableRecord, Frozen) == 14);
static_assert(FW_OFFSET_OF(ScriptTableRecord, SmmOwned) == 15);

// Every node begins with this head (the nodes below spell it out); NodeLength counts the whole node.
struct FW_PACKED ScriptNodeHead {
  UINT16 OpCode;
  UINT8 NodeLength;
};
static_assert(sizeof(ScriptNodeHead) == 3);

// The first node of every table. Bytes 3-4 and 9-12 are never written by the store.
struct FW_PACKED ScriptTableHeader {
  UINT16 OpCode;  // kScriptTableHeaderOpCode
  UINT8 NodeLength;
  UINT8 Unused0[2];
  UINT32 TotalLength;  // the whole table with its terminator; 0 until the first close
  UINT8 Unused1[4];
};
static_assert(sizeof(ScriptTableHeader) == 13);
static_assert(FW_OFFSET_OF(ScriptTableHeader, NodeLength) == FW_OFFSET_OF(ScriptNodeHead, NodeLength));
static_assert(FW_OFFSET_OF(ScriptTableHeader, TotalLength) == 5);
inline constexpr UINT64 kScriptTotalLengthOffset = FW_OFFSET_OF(ScriptTableHeader, TotalLength);

// A closed table ends with this node, right behind the last one (at the record's Length).
struct FW_PACKED ScriptTerminator {
  UINT16 OpCode;
  UINT8 NodeLength;
};
static_assert(sizeof(ScriptTerminator) == 3);
inline constexpr ScriptTerminator kScriptTerminator = {kScriptTerminatorOpCode, sizeof(ScriptTerminator)};

// One 32-bit memory write the resume path repeats.
struct FW_PACKED ScriptMemWriteNode {
  UINT16 OpCode;
  UINT8 NodeLength;
  UINT32 Width;
  UINT32 Count;  // values that follow; the walker writes one
  UINT64 Address;
  UINT32 Value;
};
static_assert(sizeof(ScriptMemWriteNode) == 23);
static_assert(FW_OFFSET_OF(ScriptMemWriteNode, NodeLength) == FW_OFFSET_OF(ScriptNodeHead, NodeLength));
static_assert(FW_OFFSET_OF(ScriptMemWriteNode, Width) == 3);
static_assert(FW_OFFSET_OF(ScriptMemWriteNode, Count) == 7);
static_assert(FW_OFFSET_OF(ScriptMemWriteNode, Address) == 11);
static_assert(FW_OFFSET_OF(ScriptMemWriteNode, Value) == 19);
// The fixed fields before the values, which a node of any width and count shares.
inline constexpr UINT64 kScriptMemWriteFixedLength = FW_OFFSET_OF(ScriptMemWriteNode, Value);

// The node every writer of a 32-bit register appends.
constexpr ScriptMemWriteNode ScriptMemWrite32(UINT32 Address, UINT32 Value) {
  return {kScriptMemWriteOpCode, sizeof(ScriptMemWriteNode), kScriptWidthUint32, 1, Address, Value};
}

}  // namespace formats
