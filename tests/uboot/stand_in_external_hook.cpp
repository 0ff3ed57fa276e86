// EXTERNAL_HOOK_PROTOCOL: remembers what slot 10 forwards and answers with an error.
#include "hookdxe/hook_protocol.h"
#include "tests/uboot/stand_ins.h"

namespace {

UINTN Count;
ExternalCall Last;

EFI_STATUS EFIAPI Forward(UINT64 A, UINT64 B, UINT64 C) {
  ++Count;
  Last = {A, B, C};
  return kExternalHookAnswer;
}

EXTERNAL_HOOK_PROTOCOL Protocol = {nullptr, nullptr, nullptr, Forward};

}  // namespace

UINTN ExternalCallCount() { return Count; }
ExternalCall LastExternalCall() { return Last; }
VOID *ExternalHookStandIn() { return &Protocol; }
