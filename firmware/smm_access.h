// EFI_SMM_ACCESS2_PROTOCOL: opens, closes and locks SMRAM and describes its regions. The SMM copy
// of the driver reads the region map once, so that it can tell SMRAM from memory that code outside
// SMM may write; the dependency expression of the SMM copy names it too.
#pragma once

#include "base_types.h"
#include "guid.h"
#include "status.h"

inline constexpr EFI_GUID EFI_SMM_ACCESS2_PROTOCOL_GUID = Guid("C2702B74-800C-4131-8746-8FB5B89CE4AC");

// One SMRAM region, as GetCapabilities describes it.
struct EFI_SMRAM_DESCRIPTOR {
  UINT64 PhysicalStart;
  UINT64 CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(FW_OFFSET_OF(EFI_SMRAM_DESCRIPTOR, CpuStart) == 8);
static_assert(FW_OFFSET_OF(EFI_SMRAM_DESCRIPTOR, PhysicalSize) == 16);
static_assert(FW_OFFSET_OF(EFI_SMRAM_DESCRIPTOR, RegionState) == 24);
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32);

struct EFI_SMM_ACCESS2_PROTOCOL;

using EFI_SMM_OPEN2 = EFI_STATUS(EFIAPI *)(EFI_SMM_ACCESS2_PROTOCOL *This);
using EFI_SMM_CLOSE2 = EFI_STATUS(EFIAPI *)(EFI_SMM_ACCESS2_PROTOCOL *This);
using EFI_SMM_LOCK2 = EFI_STATUS(EFIAPI *)(EFI_SMM_ACCESS2_PROTOCOL *This);
// *SmramMapSize: in, the bytes at SmramMap; out, the bytes the map takes (EFI_BUFFER_TOO_SMALL when
// they did not fit).
using EFI_SMM_CAPABILITIES2 = EFI_STATUS(EFIAPI *)(const EFI_SMM_ACCESS2_PROTOCOL *This, UINTN *SmramMapSize,
                                                   EFI_SMRAM_DESCRIPTOR *SmramMap);

struct EFI_SMM_ACCESS2_PROTOCOL {
  EFI_SMM_OPEN2 Open;
  EFI_SMM_CLOSE2 Close;
  EFI_SMM_LOCK2 Lock;
  EFI_SMM_CAPABILITIES2 GetCapabilities;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
#if defined(__x86_64__)
static_assert(FW_OFFSET_OF(EFI_SMM_ACCESS2_PROTOCOL, GetCapabilities) == 24);
static_assert(FW_OFFSET_OF(EFI_SMM_ACCESS2_PROTOCOL, LockState) == 32);
static_assert(FW_OFFSET_OF(EFI_SMM_ACCESS2_PROTOCOL, OpenState) == 33);
static_assert(sizeof(EFI_SMM_ACCESS2_PROTOCOL) == 40);
#else
static_assert(FW_OFFSET_OF(EFI_SMM_ACCESS2_PROTOCOL, GetCapabilities) == 12);
static_assert(FW_OFFSET_OF(EFI_SMM_ACCESS2_PROTOCOL, LockState) == 16);
static_assert(FW_OFFSET_OF(EFI_SMM_ACCESS2_PROTOCOL, OpenState) == 17);
static_assert(sizeof(EFI_SMM_ACCESS2_PROTOCOL) == 20);
#endif
template <>
struct PROTOCOL_GUID<EFI_SMM_ACCESS2_PROTOCOL> {
  static constexpr const EFI_GUID &Value = EFI_SMM_ACCESS2_PROTOCOL_GUID;
};
