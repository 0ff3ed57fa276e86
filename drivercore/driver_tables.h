// The firmware tables the driver keeps: one holder for the start-up path and the store, one for
// the entry point and the hook slots.
#pragma once

#include "firmware/boot_services.h"
#include "firmware/module_export.h"

struct FIRMWARE_TABLES {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_BOOT_SERVICES *BootServices;
  EFI_RUNTIME_SERVICES *RuntimeServices;
};

// Filled by DriverStartup without condition; GetPcdProtocol and the script store use it.
MODULE_EXPORT FIRMWARE_TABLES StartupTables;
// Filled by SaveDriverTables only while empty; the entry point and the hook slots use it.
MODULE_EXPORT FIRMWARE_TABLES DriverTables;

MODULE_EXPORT void EFIAPI SaveDriverTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
