// Slots 8 and 9 until the chipset hooks land: they answer success and touch nothing.
#include "hookdxe/hook_protocol.h"

EFIAPI EFI_STATUS HookApplyPortPolicyDefaults(UINT8 *) { return EFI_SUCCESS; }
EFIAPI EFI_STATUS HookProgramRegisterTable(UINT64, UINT8, UINT8) { return EFI_SUCCESS; }
