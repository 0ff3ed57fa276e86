// Slot 9's register tables as the walker takes them, and REGISTER_ACCESS_PROTOCOL, the chipset's
// outside protocol through which the walker reaches each register.
#pragma once

#include "firmware/base_types.h"

namespace board {

// One register setting: the walker writes (current AND AndMask) OR OrValue.
struct RegisterTableEntry {
  UINT32 Group;  // only the low byte reaches REGISTER_ACCESS_PROTOCOL
  UINT32 RegisterId;
  UINT32 AndMask;
  UINT32 OrValue;
};
static_assert(sizeof(RegisterTableEntry) == 16);

// REGISTER_ACCESS_PROTOCOL's members the walker calls, by position; none takes the interface.
inline constexpr UINT64 kRegisterAddressMember = 0x00;
inline constexpr UINT64 kRegisterReadMember = 0x08;
inline constexpr UINT64 kRegisterWriteMember = 0x10;
inline constexpr UINT64 kRegisterAccessMemberCount = 3;
// The byte the walker sets before every RegisterAddress call and hands over by pointer.
inline constexpr UINT8 kRegisterAddressAttribute = 4;

}  // namespace board
