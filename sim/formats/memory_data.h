// What MEMORY_DATA_PPI hands its caller: ten pointer-wide slots, and MemoryDataTable, four
// 113-byte records back to back.
#pragma once

#include "firmware/base_types.h"

namespace formats {

inline constexpr UINT32 kMemoryDataPpiSlotCount = 10;
// Where slot `slot` lies, at the PEI module's pointer width (4 for the IA-32 image).
constexpr UINT64 MemoryDataSlotAddress(UINT64 interface, UINT32 slot, UINT32 pointer_size) {
  return interface + UINT64(slot) * pointer_size;
}

inline constexpr UINT32 kMemoryDataHeadBytes = 13;
inline constexpr UINT32 kMemoryDataFourByteEntries = 20;
inline constexpr UINT32 kMemoryDataOneByteEntries = 20;
inline constexpr UINT32 kMemoryDataRecordCount = 4;

struct FW_PACKED MemoryDataRecord {
  UINT8 Head[kMemoryDataHeadBytes];
  UINT8 FourByteEntries[kMemoryDataFourByteEntries][4];  // byte 0 of each is 0x3F
  UINT8 OneByteEntries[kMemoryDataOneByteEntries];
};
static_assert(FW_OFFSET_OF(MemoryDataRecord, FourByteEntries) == 13);
static_assert(FW_OFFSET_OF(MemoryDataRecord, OneByteEntries) == 93);
static_assert(sizeof(MemoryDataRecord) == 113);

inline constexpr UINT64 kMemoryDataRecordSize = sizeof(MemoryDataRecord);
inline constexpr UINT64 kMemoryDataTableSize = kMemoryDataRecordCount * kMemoryDataRecordSize;
static_assert(kMemoryDataTableSize == 452);

}  // namespace formats
