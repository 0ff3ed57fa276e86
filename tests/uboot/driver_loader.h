// Loads PlatformHookDxe.efi, handed in by QEMU, with U-Boot's LoadImage from a memory buffer and
// starts it with StartImage, so that U-Boot's own loader relocates it and calls its entry.
#pragma once

#include "firmware/boot_services.h"

inline constexpr char kDriverFileName[] = "opt/PlatformHookDxe.efi";

// TRUE when the driver was loaded and started; the checks on both steps are reported.
bool LoadAndStartDriver(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE ParentImage);
