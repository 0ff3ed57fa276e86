// The groups of checks the application runs, in the order of a boot.
#pragma once

#include "firmware/boot_services.h"
#include "hookdxe/hook_protocol.h"

// Before the driver starts: claims the page of the LPC bridge's configuration registers (bus 0,
// device 31, function 0 of the memory-mapped configuration space) and gives its ACPI registers
// known values. FALSE when the page cannot be had; start-up's writes then go unobserved.
bool PrepareLpcBridge(EFI_BOOT_SERVICES *BootServices);
void RunStartupChecks(bool lpcBridgeClaimed);

void RunHookSlotChecks(const PLATFORM_HOOK_PROTOCOL *Hook, EFI_BOOT_SERVICES *BootServices);
void RunPortPolicyChecks(const PLATFORM_HOOK_PROTOCOL *Hook);
// Slot 9 with both selectors (and one it ignores), before the DXE SMM ready-to-lock point: the
// register writes and the resume script nodes in the table that token 62 leads to.
void RunRegisterTableChecks(const PLATFORM_HOOK_PROTOCOL *Hook);
// Installs EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL through U-Boot, whose notification makes the store
// close, freeze and save the table; checks the vault's messages, in order and byte for byte.
void RunLockChecks(const PLATFORM_HOOK_PROTOCOL *Hook, EFI_BOOT_SERVICES *BootServices);
void RunReadyToBootChecks(EFI_BOOT_SERVICES *BootServices);
