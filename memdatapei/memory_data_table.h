// MemoryDataTable: the board's fixed memory data, four 113-byte records back to back. Its bytes
// leave the module as they are, so the layout is pinned here.
#pragma once

#include "firmware/base_types.h"
#include "firmware/module_export.h"

inline constexpr UINTN MEMORY_DATA_HEAD_BYTES = 13;
inline constexpr UINTN MEMORY_DATA_FOUR_BYTE_ENTRIES = 20;
inline constexpr UINTN MEMORY_DATA_ONE_BYTE_ENTRIES = 20;
inline constexpr UINTN MEMORY_DATA_RECORD_COUNT = 4;

struct FW_PACKED MEMORY_DATA_RECORD {
  UINT8 Head[MEMORY_DATA_HEAD_BYTES];
  UINT8 FourByteEntries[MEMORY_DATA_FOUR_BYTE_ENTRIES][4];
  UINT8 OneByteEntries[MEMORY_DATA_ONE_BYTE_ENTRIES];
};
static_assert(FW_OFFSET_OF(MEMORY_DATA_RECORD, Head) == 0);
static_assert(FW_OFFSET_OF(MEMORY_DATA_RECORD, FourByteEntries) == 13);
static_assert(FW_OFFSET_OF(MEMORY_DATA_RECORD, OneByteEntries) == 93);
static_assert(sizeof(MEMORY_DATA_RECORD) == 113);

struct FW_PACKED MEMORY_DATA_TABLE {
  MEMORY_DATA_RECORD Record[MEMORY_DATA_RECORD_COUNT];
};
static_assert(FW_OFFSET_OF(MEMORY_DATA_TABLE, Record[1]) == 113);
static_assert(FW_OFFSET_OF(MEMORY_DATA_TABLE, Record[2]) == 226);
static_assert(FW_OFFSET_OF(MEMORY_DATA_TABLE, Record[3]) == 339);
static_assert(sizeof(MEMORY_DATA_TABLE) == 452);

MODULE_EXPORT const MEMORY_DATA_TABLE MemoryDataTable;
