// EFI_SMM_COMMUNICATION_PROTOCOL: hands a buffer that begins with EFI_SMM_COMMUNICATE_HEADER to the
// SMM handler its header GUID names, and returns when the handler has answered.
#pragma once

#include "base_types.h"
#include "guid.h"
#include "status.h"

inline constexpr EFI_GUID EFI_SMM_COMMUNICATION_PROTOCOL_GUID = Guid("C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332");

struct EFI_SMM_COMMUNICATION_PROTOCOL;

using EFI_SMM_COMMUNICATE2 = EFI_STATUS(EFIAPI *)(const EFI_SMM_COMMUNICATION_PROTOCOL *This,
                                                  VOID *CommBuffer, UINTN *CommSize);

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  EFI_SMM_COMMUNICATE2 Communicate;
};
static_assert(sizeof(EFI_SMM_COMMUNICATION_PROTOCOL) == sizeof(VOID *));
template <>
struct PROTOCOL_GUID<EFI_SMM_COMMUNICATION_PROTOCOL> {
  static constexpr const EFI_GUID &Value = EFI_SMM_COMMUNICATION_PROTOCOL_GUID;
};

// The head of every communication buffer; the handler's data follows.
struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;  // bytes of data behind the header
};
#if defined(__x86_64__)
static_assert(FW_OFFSET_OF(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16);
static_assert(sizeof(EFI_SMM_COMMUNICATE_HEADER) == 24);
#else
static_assert(FW_OFFSET_OF(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16);
static_assert(sizeof(EFI_SMM_COMMUNICATE_HEADER) == 20);
#endif
