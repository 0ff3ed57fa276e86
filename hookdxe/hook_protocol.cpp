#include "hookdxe/hook_protocol.h"

#include "drivercore/driver_tables.h"
#include "drivercore/locate_protocol.h"

// Constant data of the image, installed by address; its content never changes.
constinit const PLATFORM_HOOK_PROTOCOL PlatformHookProtocol = {
    HookAnswerFalse,
    HookAnswerSuccess,
    HookAnswerFalse,
    HookClearRecord,
    HookReadStationAddresses,
    HookAnswerTrue,
    HookAnswerSuccess,
    nullptr,
    HookApplyPortPolicyDefaults,
    HookProgramRegisterTable,
    HookForwardExternal,
};

// Overwritten by every call of slot 10 and read by nothing else.
static EXTERNAL_HOOK_PROTOCOL *ExternalHook;

BOOLEAN EFIAPI HookAnswerFalse() { return FALSE; }
BOOLEAN EFIAPI HookAnswerTrue() { return TRUE; }
EFI_STATUS EFIAPI HookAnswerSuccess() { return EFI_SUCCESS; }

EFI_STATUS EFIAPI HookClearRecord(UINT8 *Record) {
  // Tested at its foot, as the count is fixed: one jump fewer.
  UINTN i = 0;
  do Record[i] = 0;
  while (++i < 10);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HookForwardExternal(UINT64 A, UINT64 B, UINT64 C) {
  if (IsSuccess(LocateProtocol(DriverTables, &ExternalHook))) ExternalHook->Forward(A, B, C);
  return EFI_SUCCESS;
}
