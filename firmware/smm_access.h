// EFI_SMM_ACCESS2_PROTOCOL: opens, closes and locks SMRAM and describes its regions. Only its GUID
// is declared so far, for the SMM copy's dependency expression; the interface joins it when a
// module calls the protocol.
#pragma once

#include "guid.h"

inline constexpr EFI_GUID kSmmAccess2ProtocolGuid = Guid("C2702B74-800C-4131-8746-8FB5B89CE4AC");
