// LocateProtocol by type: the GUID comes from the protocol's binding (PROTOCOL_GUID), so a call
// site cannot pair an interface pointer with another protocol's GUID.
#pragma once

#include "drivercore/driver_tables.h"
#include "firmware/boot_services.h"
#include "firmware/guid.h"
#include "firmware/status.h"

// Looks the protocol up through the boot services of Tables (StartupTables or DriverTables, as
// the caller's part of the driver requires) and stores the interface in *Interface.
//
// Callers read the status in one of two ways, and the difference is deliberate: hook slot 10 and
// the register walker go on only when it is exactly EFI_SUCCESS (IsSuccess), so a warning stops
// them; the script store and the vault client treat only an error as failure (IsError), so a
// warning lets them go on. GetPcdProtocol ignores the status.
template <typename PROTOCOL>
EFI_STATUS LocateProtocol(const FIRMWARE_TABLES &Tables, PROTOCOL **Interface) {
  return Tables.BootServices->LocateProtocol(ServiceGuid(PROTOCOL_GUID<PROTOCOL>::Value), nullptr,
                                             reinterpret_cast<VOID **>(Interface));
}
