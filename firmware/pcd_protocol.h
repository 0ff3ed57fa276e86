// The PCD protocol: a table of members addressed by position. All members are declared in their
// published order; the driver calls the 32-bit get, the 64-bit get and the 64-bit set.
#pragma once

#include "base_types.h"
#include "guid.h"
#include "status.h"

inline constexpr EFI_GUID PCD_PROTOCOL_GUID = Guid("11B34006-D85B-4D0A-A290-D5A571310EF7");

using PCD_GET32 = UINT32(EFIAPI *)(UINTN TokenNumber);
using PCD_GET64 = UINT64(EFIAPI *)(UINTN TokenNumber);
using PCD_SET64 = EFI_STATUS(EFIAPI *)(UINTN TokenNumber, UINT64 Value);

struct PCD_PROTOCOL {
  VOID *SetSku;
  VOID *Get8;
  VOID *Get16;
  PCD_GET32 Get32;
  PCD_GET64 Get64;
  VOID *GetPtr;
  VOID *GetBool;
  VOID *GetSize;
  VOID *Get8Ex;
  VOID *Get16Ex;
  VOID *Get32Ex;
  VOID *Get64Ex;
  VOID *GetPtrEx;
  VOID *GetBoolEx;
  VOID *GetSizeEx;
  VOID *Set8;
  VOID *Set16;
  VOID *Set32;
  PCD_SET64 Set64;
  VOID *SetPtr;
  VOID *SetBool;
  VOID *Set8Ex;
  VOID *Set16Ex;
  VOID *Set32Ex;
  VOID *Set64Ex;
  VOID *SetPtrEx;
  VOID *SetBoolEx;
  VOID *CallbackOnSet;
  VOID *CancelCallback;
  VOID *GetNextToken;
  VOID *GetNextTokenSpace;
};
static_assert(FW_OFFSET_OF(PCD_PROTOCOL, Get32) == 3 * sizeof(VOID *));
static_assert(FW_OFFSET_OF(PCD_PROTOCOL, Get64) == 4 * sizeof(VOID *));
static_assert(FW_OFFSET_OF(PCD_PROTOCOL, Set64) == 18 * sizeof(VOID *));
static_assert(sizeof(PCD_PROTOCOL) == 31 * sizeof(VOID *));
template <>
struct PROTOCOL_GUID<PCD_PROTOCOL> {
  static constexpr const EFI_GUID &Value = PCD_PROTOCOL_GUID;
};
#if defined(__x86_64__)
static_assert(FW_OFFSET_OF(PCD_PROTOCOL, Get32) == 0x18);
static_assert(FW_OFFSET_OF(PCD_PROTOCOL, Get64) == 0x20);
static_assert(FW_OFFSET_OF(PCD_PROTOCOL, Set64) == 0x90);
#endif
