// The driver's entry point and start-up: save the tables, make sure the chipset decodes its ACPI
// power-management I/O range, start the script store, install the hook protocol and join the
// ready-to-boot group.
#include "drivercore/driver_tables.h"
#include "drivercore/platform_constants.h"
#include "firmware/hardware_io.h"
#include "firmware/pci.h"
#include "hookdxe/hook_protocol.h"
#include "scriptstore/script_store.h"

namespace {

// LPC bridge, bus 0 device 31 function 0.
constexpr UINTN ACPI_BASE_REGISTER = PcieAddress(LPC_BUS, LPC_DEVICE, LPC_FUNCTION, LPC_ACPI_BASE_REGISTER);
constexpr UINTN ACPI_CONTROL_REGISTER =
    PcieAddress(LPC_BUS, LPC_DEVICE, LPC_FUNCTION, LPC_ACPI_CONTROL_REGISTER);
constexpr UINT8 ACPI_DECODE_ENABLE = 1u << 7;
constexpr UINT16 ACPI_PM_IO_BASE = 0x0400;

constexpr EFI_GUID EFI_EVENT_GROUP_READY_TO_BOOT = Guid("7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B");

void EnableAcpiDecode() {
  if ((MmioRead8(ACPI_CONTROL_REGISTER) & ACPI_DECODE_ENABLE) != 0) return;
  // The base is written before the decode is enabled; the upper half of the base register stays.
  MmioWrite16(ACPI_BASE_REGISTER, ACPI_PM_IO_BASE);
  MmioWrite8(ACPI_CONTROL_REGISTER, MmioRead8(ACPI_CONTROL_REGISTER) | ACPI_DECODE_ENABLE);
}

}  // namespace

MODULE_EXPORT void EFIAPI OnReadyToBoot(EFI_EVENT, VOID *) {}

MODULE_EXPORT EFI_STATUS EFIAPI DriverStartup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  StartupTables.ImageHandle = ImageHandle;
  StartupTables.SystemTable = SystemTable;
  StartupTables.BootServices = SystemTable->BootServices;
  StartupTables.RuntimeServices = SystemTable->RuntimeServices;
  EnableAcpiDecode();
  return ScriptStoreInit(ImageHandle, SystemTable);
}

namespace {

// Installs the hook protocol and joins the ready-to-boot group. Out of line, so that its locals
// are not on the stack while start-up runs, which sets the entry's deepest stack.
__attribute__((noinline)) EFI_STATUS PublishHookProtocol() {
  // Read once and kept in a register across the first call.
  EFI_BOOT_SERVICES *bs = DriverTables.BootServices;
  EFI_HANDLE handle = nullptr;
  bs->InstallProtocolInterface(&handle, ServiceGuid(PLATFORM_HOOK_PROTOCOL_GUID), EFI_NATIVE_INTERFACE,
                               const_cast<PLATFORM_HOOK_PROTOCOL *>(&PlatformHookProtocol));

  EFI_EVENT event;  // written by the service and never read: no zeroing
  return bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr,
                           &EFI_EVENT_GROUP_READY_TO_BOOT, &event);
}

}  // namespace

MODULE_EXPORT EFI_STATUS EFIAPI PlatformHookDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DriverStartup(ImageHandle, SystemTable);
  // The same two values, as start-up saved them: read back, they need not be kept on the entry's
  // stack across the start-up.
  SaveDriverTables(StartupTables.ImageHandle, StartupTables.SystemTable);
  return PublishHookProtocol();
}
