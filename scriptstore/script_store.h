// The resume script store's start-up, called by the driver's start-up.
#pragma once

#include "firmware/boot_services.h"
#include "firmware/module_export.h"

MODULE_EXPORT EFIAPI EFI_STATUS ScriptStoreInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
