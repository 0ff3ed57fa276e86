// REGISTER_ACCESS_PROTOCOL: the chipset's register access, an outside protocol through which the
// register walker reaches every register of slot 9's tables. Only its first three members are
// used; none of them takes a pointer to the interface.
#pragma once

#include "firmware/guid.h"
#include "firmware/status.h"

inline constexpr EFI_GUID REGISTER_ACCESS_PROTOCOL_GUID = Guid("0067835F-9A50-433A-8CBB-852078197814");

using REGISTER_ADDRESS = UINT64(EFIAPI *)(UINT8 Selector, UINT8 Group, UINT32 RegisterId, UINT8 *Attribute);
using REGISTER_READ = UINT32(EFIAPI *)(UINT8 Selector, UINT8 Group, UINT32 RegisterId);
using REGISTER_WRITE = EFI_STATUS(EFIAPI *)(UINT8 Selector, UINT8 Group, UINT32 RegisterId, UINT32 Value);

struct REGISTER_ACCESS_PROTOCOL {
  REGISTER_ADDRESS RegisterAddress;
  REGISTER_READ RegisterRead;
  REGISTER_WRITE RegisterWrite;
};
static_assert(FW_OFFSET_OF(REGISTER_ACCESS_PROTOCOL, RegisterRead) == sizeof(VOID *));
static_assert(FW_OFFSET_OF(REGISTER_ACCESS_PROTOCOL, RegisterWrite) == 2 * sizeof(VOID *));
template <>
struct PROTOCOL_GUID<REGISTER_ACCESS_PROTOCOL> {
  static constexpr const EFI_GUID &Value = REGISTER_ACCESS_PROTOCOL_GUID;
};

// The byte the walker hands RegisterAddress, set before every call.
inline constexpr UINT8 REGISTER_ADDRESS_ATTRIBUTE = 4;
