// MemoryDataTable: the board's fixed memory data, four 113-byte records back to back. Its bytes
// leave the module as they are, so the layout is pinned here.
#pragma once

#include "firmware/base_types.h"
#include "firmware/module_export.h"

inline constexpr UINTN kMemoryDataHeadBytes = 13;
inline constexpr UINTN kMemoryDataFourByteEntries = 20;
inline constexpr UINTN kMemoryDataOneByteEntries = 20;
inline constexpr UINTN kMemoryDataRecordCount = 4;

struct FW_PACKED MEMORY_DATA_RECORD {
  UINT8 Head[kMemoryDataHeadBytes];
  UINT8 FourByteEntries[kMemoryDataFourByteEntries][4];
  UINT8 OneByteEntries[kMemoryDataOneByteEntries];
};
static_assert(FW_OFFSET_OF(MEMORY_DATA_RECORD, Head) == 0);
static_assert(FW_OFFSET_OF(MEMORY_DATA_RECORD, FourByteEntries) == 13);
static_assert(FW_OFFSET_OF(MEMORY_DATA_RECORD, OneByteEntries) == 93);
static_assert(sizeof(MEMORY_DATA_RECORD) == 113);

struct FW_PACKED MEMORY_DATA_TABLE {
  MEMORY_DATA_RECORD Record[kMemoryDataRecordCount];
};
static_assert(FW_OFFSET_OF(MEMORY_DATA_TABLE, Record[1]) == 113);
static_assert(FW_OFFSET_OF(MEMORY_DATA_TABLE, Record[2]) == 226);
static_assert(FW_OFFSET_OF(MEMORY_DATA_TABLE, Record[3]) == 339);
static_assert(sizeof(MEMORY_DATA_TABLE) == 452);

MODULE_EXPORT const MEMORY_DATA_TABLE MemoryDataTable;
