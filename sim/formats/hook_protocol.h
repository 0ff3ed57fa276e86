// PLATFORM_HOOK_PROTOCOL as its caller reaches it: eleven consecutive slots of 64-bit function
// pointers, installed by address; and the one member of EXTERNAL_HOOK_PROTOCOL that slot 10 calls.
#pragma once

#include "firmware/base_types.h"

namespace formats {

inline constexpr UINT32 kHookSlotCount = 11;
inline constexpr UINT64 kHookSlotSize = 8;
inline constexpr UINT32 kEmptyHookSlot = 7;  // holds NULL
inline constexpr UINT32 kPortPolicySlot = 8;
inline constexpr UINT32 kRegisterTableSlot = 9;

// Where slot `slot` of the protocol installed at `interface` lies.
constexpr UINT64 HookSlotAddress(UINT64 interface, UINT32 slot) { return interface + slot * kHookSlotSize; }

// EXTERNAL_HOOK_PROTOCOL: slot 10 calls its 4th member with three 64-bit values.
inline constexpr UINT32 kExternalHookMemberCount = 4;
inline constexpr UINT64 kExternalHookForwardOffset = 0x18;

}  // namespace formats
