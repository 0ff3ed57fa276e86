// PORT_POLICY_RECORD belongs to the chipset initialisation component; the driver knows it only by
// the byte offsets below, which that component fixes. The record is a byte view: every offset is
// a named constant pinned here at compile time against its neighbour or its table, and the record
// is reached only through these names.
#pragma once

#include "firmware/base_types.h"

// One port's entry in either flag table. Bytes 0, 1, 3 and 7 belong to the caller.
struct PORT_FLAG_ENTRY {
  PORT_FLAG_ENTRY() = delete;  // known only by offsets
  static constexpr UINTN Size = 11;
  static constexpr UINTN GroupCFlag = 2;
  static constexpr UINTN GroupAFlags = 4;  // three bytes: 4, 5, 6
  static constexpr UINTN GroupBFlags = 8;  // three bytes: 8, 9, 10
};
static_assert(PORT_FLAG_ENTRY::GroupAFlags == PORT_FLAG_ENTRY::GroupCFlag + 2);
static_assert(PORT_FLAG_ENTRY::GroupBFlags == PORT_FLAG_ENTRY::GroupAFlags + 4);
static_assert(PORT_FLAG_ENTRY::GroupBFlags + 3 == PORT_FLAG_ENTRY::Size);

// A fixed board value, written over whatever the caller put there.
// A fixed board value, written over whatever the caller put there. Bytes, not words: every fixed
// field lies below 0x100 and every value fits a byte, which keeps the tables small.
struct PORT_POLICY_FIXED_FIELD {
  UINT8 Offset;
  UINT8 Value;
};

struct PORT_POLICY_RECORD {
  PORT_POLICY_RECORD() = delete;  // known only by offsets

  static constexpr UINTN PortCount = 2;
  // Per-port setting bytes, one per port, indexed by the port number.
  static constexpr UINTN PortSettingA = 0x248;
  static constexpr UINTN PortSettingB = 0x24C;
  static constexpr UINTN PortSettingC = 0x250;
  // The two flag tables, one PORT_FLAG_ENTRY per port.
  static constexpr UINTN PortFlags1 = 0x8CB;
  static constexpr UINTN PortFlags2 = 0x964;
  // The highest byte the slot writes: port 1's last flag in PortFlags2.
  static constexpr UINTN LastWrittenByte = 0x979;

  // Fixed fields one byte wide, then those a whole little-endian word wide: a table for each width,
  // so that writing them needs no test of the width.
  static constexpr PORT_POLICY_FIXED_FIELD FixedBytes[] = {
      {0x0B, 1}, {0x0D, 1}, {0x11, 1}, {0x13, 1}, {0x16, 1}};
  static constexpr PORT_POLICY_FIXED_FIELD FixedWords[] = {
      {0x38, 15}, {0x3C, 4}, {0x44, 1}, {0x48, 16}, {0x4E, 2}};
  static constexpr UINTN FixedByteCount = sizeof(FixedBytes) / sizeof(FixedBytes[0]);
  static constexpr UINTN FixedWordCount = sizeof(FixedWords) / sizeof(FixedWords[0]);
};

// The caller leaves the choice of a setting to the board.
inline constexpr UINT8 PORT_SETTING_UNSET = 0xFF;

// The group of flags that a setting chooses; any other value changes nothing.
enum PORT_FLAG_GROUP : UINT32 {
  PORT_FLAG_GROUP_A = 0,
  PORT_FLAG_GROUP_B = 1,
  PORT_FLAG_GROUP_C = 2,
};

namespace port_policy_layout {

using R = PORT_POLICY_RECORD;

// Fixed fields never overlap one another, and all lie before the settings.
consteval bool FixedFieldsAscendApart(const PORT_POLICY_FIXED_FIELD *Fields, UINTN Count, UINTN Width) {
  for (UINTN i = 1; i < Count; ++i) {
    if (Fields[i].Offset < Fields[i - 1].Offset + Width) return false;
  }
  return true;
}
static_assert(R::FixedByteCount == 5 && R::FixedWordCount == 5);
static_assert(FixedFieldsAscendApart(R::FixedBytes, R::FixedByteCount, 1));
static_assert(FixedFieldsAscendApart(R::FixedWords, R::FixedWordCount, 2));
static_assert(R::FixedBytes[0].Offset == 0x0B && R::FixedBytes[4].Offset == 0x16);
static_assert(R::FixedBytes[4].Offset < R::FixedWords[0].Offset);
static_assert(R::FixedWords[0].Offset == 0x38 && R::FixedWords[4].Offset == 0x4E);
static_assert(R::FixedWords[4].Offset + 2 <= R::PortSettingA);

static_assert(R::PortSettingB == R::PortSettingA + 4);  // 0x24A and 0x24B lie between, untouched
static_assert(R::PortSettingC == R::PortSettingB + 4);  // 0x24E and 0x24F likewise
static_assert(R::PortSettingC + R::PortCount - 1 == 0x251);

static_assert(R::PortFlags1 + R::PortCount * PORT_FLAG_ENTRY::Size <= R::PortFlags2);
static_assert(R::PortFlags1 + PORT_FLAG_ENTRY::Size + PORT_FLAG_ENTRY::GroupBFlags + 2 == 0x8E0);
static_assert(R::PortFlags2 + PORT_FLAG_ENTRY::Size + PORT_FLAG_ENTRY::GroupBFlags + 2 == R::LastWrittenByte);

}  // namespace port_policy_layout
