// Slot 9's register tables as the walker takes them, the selectors that name them, and
// REGISTER_ACCESS_PROTOCOL, the chipset's outside protocol through which the walker reaches each
// register.
#pragma once

#include "firmware/base_types.h"

namespace formats {

// One register setting: the walker writes (current AND AndMask) OR OrValue.
struct RegisterTableEntry {
  UINT32 Group;  // only the low byte reaches REGISTER_ACCESS_PROTOCOL
  UINT32 RegisterId;
  UINT32 AndMask;
  UINT32 OrValue;
};
static_assert(sizeof(RegisterTableEntry) == 16);

// Slot 9's selectors, numbered from 0, one for each of the module's register tables: the name the
// tools give the table and how many entries it has. Every tool and test that walks the tables
// iterates this list; a selector past its end names no table.
struct RegisterTableSelector {
  UINT8 Selector;
  const char *Name;
  UINT32 EntryCount;
};
inline constexpr RegisterTableSelector kRegisterTableSelectors[] = {
    {0, "selector 0", 12},
    {1, "selector 1", 5},
};
inline constexpr UINT8 kRegisterTableSelectorCount =
    sizeof(kRegisterTableSelectors) / sizeof(kRegisterTableSelectors[0]);
// The first selector that names no table: slot 9 reads the token and programs nothing.
inline constexpr UINT8 kFirstSelectorWithoutTable = kRegisterTableSelectorCount;

consteval bool SelectorsCountFromZero() {
  for (UINT8 i = 0; i < kRegisterTableSelectorCount; ++i) {
    if (kRegisterTableSelectors[i].Selector != i || kRegisterTableSelectors[i].EntryCount == 0) return false;
  }
  return true;
}
static_assert(SelectorsCountFromZero());

// REGISTER_ACCESS_PROTOCOL's members the walker calls, by position; none takes the interface.
inline constexpr UINT64 kRegisterAddressMember = 0x00;
inline constexpr UINT64 kRegisterReadMember = 0x08;
inline constexpr UINT64 kRegisterWriteMember = 0x10;
inline constexpr UINT64 kRegisterAccessMemberCount = 3;
// The byte the walker sets before every RegisterAddress call and hands over by pointer.
inline constexpr UINT8 kRegisterAddressAttribute = 4;

}  // namespace formats
