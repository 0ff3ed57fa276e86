// PORT_POLICY_RECORD, which the chipset initialisation component owns and slot 8 completes, known
// only by the byte offsets that component fixes.
#pragma once

#include "firmware/base_types.h"

namespace formats {

// The highest byte slot 8 writes is 0x979, so the record is at least this long.
inline constexpr UINT64 kPortPolicyRecordSize = 0x97A;
inline constexpr UINT32 kPortCount = 2;

// Per-port setting bytes, one per port, indexed by the port number. 0xFF leaves the choice to
// the board.
inline constexpr UINT64 kPortSettingA = 0x248;
inline constexpr UINT64 kPortSettingB = 0x24C;
inline constexpr UINT64 kPortSettingC = 0x250;
inline constexpr UINT8 kPortSettingUnset = 0xFF;

// The two flag tables, one 11-byte entry per port, and the flag bytes within an entry.
inline constexpr UINT64 kPortFlags1 = 0x8CB;
inline constexpr UINT64 kPortFlags2 = 0x964;
inline constexpr UINT64 kPortFlagEntrySize = 11;
inline constexpr UINT64 kPortFlagGroupC = 2;  // one byte
inline constexpr UINT64 kPortFlagGroupA = 4;  // three bytes: 4, 5, 6
inline constexpr UINT64 kPortFlagGroupB = 8;  // three bytes: 8, 9, 10

constexpr UINT64 PortFlagEntry(UINT64 table, UINT32 port) { return table + port * kPortFlagEntrySize; }

// The fixed board values slot 8 writes over whatever the caller put there.
struct PortPolicyFixedField {
  UINT16 Offset;
  UINT8 Width;  // bytes: 1 touches one byte, 2 writes a whole little-endian word
  UINT16 Value;
};
inline constexpr PortPolicyFixedField kPortPolicyFixedFields[] = {
    {0x0B, 1, 1},  {0x0D, 1, 1}, {0x11, 1, 1}, {0x13, 1, 1},  {0x16, 1, 1},
    {0x38, 2, 15}, {0x3C, 2, 4}, {0x44, 2, 1}, {0x48, 2, 16}, {0x4E, 2, 2},
};

static_assert(PortFlagEntry(kPortFlags2, 1) + kPortFlagGroupB + 2 == kPortPolicyRecordSize - 1);

}  // namespace formats
