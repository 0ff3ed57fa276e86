/*
 * Defines both table holders; the first save stays in force, since a non-null SystemTable makes
 * each later call return without writing.
 */
#include "drivercore/driver_tables.h"

FIRMWARE_TABLES StartupTables;
FIRMWARE_TABLES DriverTables;

void EFIAPI SaveDriverTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (DriverTables.SystemTable != nullptr) return;
  DriverTables.SystemTable = SystemTable;
  DriverTables.ImageHandle = ImageHandle;
  DriverTables.BootServices = SystemTable->BootServices;
  DriverTables.RuntimeServices = SystemTable->RuntimeServices;
}
