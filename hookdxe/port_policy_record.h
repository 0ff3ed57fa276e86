// PORT_POLICY_RECORD belongs to the chipset initialisation component; the driver knows it only by
// the byte offsets below, which that component fixes. Every offset is pinned here at compile time
// against its neighbour or its table, and the record is reached only through these names.
#pragma once

#include "firmware/base_types.h"

namespace port_policy {

// Fixed board values, written over whatever the caller put there.
struct FIXED_FIELD {
  UINT16 Offset;
  UINT8 Width;  // bytes: 1 touches one byte, 2 writes a whole little-endian word
  UINT16 Value;
};
inline constexpr FIXED_FIELD kFixedFields[] = {
    {0x0B, 1, 1}, {0x0D, 1, 1}, {0x11, 1, 1}, {0x13, 1, 1},  {0x16, 1, 1},
    {0x38, 2, 15}, {0x3C, 2, 4}, {0x44, 2, 1}, {0x48, 2, 16}, {0x4E, 2, 2},
};
static_assert(sizeof(kFixedFields) / sizeof(kFixedFields[0]) == 10);

// Fields never overlap one another: each starts past the end of the one before.
consteval bool FixedFieldsAscendApart() {
  for (UINTN i = 1; i < sizeof(kFixedFields) / sizeof(kFixedFields[0]); ++i) {
    if (kFixedFields[i].Offset < kFixedFields[i - 1].Offset + kFixedFields[i - 1].Width) return false;
  }
  return true;
}
static_assert(FixedFieldsAscendApart());
static_assert(kFixedFields[0].Offset == 0x0B && kFixedFields[4].Offset == 0x16);
static_assert(kFixedFields[5].Offset == 0x38 && kFixedFields[9].Offset == 0x4E);

// Per-port setting bytes, one per port, indexed by the port number.
inline constexpr UINTN kPortCount = 2;
inline constexpr UINTN kPortSettingA = 0x248;
inline constexpr UINTN kPortSettingB = 0x24C;
inline constexpr UINTN kPortSettingC = 0x250;
static_assert(kPortSettingB == kPortSettingA + 4);  // 0x24A and 0x24B lie between, untouched
static_assert(kPortSettingC == kPortSettingB + 4);  // 0x24E and 0x24F likewise
static_assert(kPortSettingC + kPortCount - 1 == 0x251);

// The caller leaves the choice of a setting to the board.
inline constexpr UINT8 PORT_SETTING_UNSET = 0xFF;

// Two flag tables of PORT_FLAG_ENTRY, one 11-byte entry per port.
inline constexpr UINTN kPortFlagEntrySize = 11;
inline constexpr UINTN kPortFlags1 = 0x8CB;
inline constexpr UINTN kPortFlags2 = 0x964;
static_assert(kPortFlags1 + kPortCount * kPortFlagEntrySize <= kPortFlags2);

// Flag bytes within an entry; bytes 0, 1, 3 and 7 belong to the caller.
inline constexpr UINTN kGroupCFlag = 2;
inline constexpr UINTN kGroupAFlags = 4;  // three bytes: 4, 5, 6
inline constexpr UINTN kGroupBFlags = 8;  // three bytes: 8, 9, 10
static_assert(kGroupAFlags == kGroupCFlag + 2 && kGroupBFlags == kGroupAFlags + 4);
static_assert(kGroupBFlags + 3 == kPortFlagEntrySize);

// The highest byte the slot writes: port 1's last flag in PortFlags2.
inline constexpr UINTN kLastWrittenByte = 0x979;
static_assert(kPortFlags2 + (kPortCount - 1) * kPortFlagEntrySize + kGroupBFlags + 2 == kLastWrittenByte);
static_assert(kPortFlags1 + kPortFlagEntrySize + kGroupBFlags + 2 == 0x8E0);

}  // namespace port_policy

// The group of flags that a setting chooses; any other value changes nothing.
enum PORT_FLAG_GROUP : UINT32 {
  PORT_FLAG_GROUP_A = 0,
  PORT_FLAG_GROUP_B = 1,
  PORT_FLAG_GROUP_C = 2,
};
