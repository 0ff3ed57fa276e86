// The driver's entry point and start-up: save the tables, make sure the chipset decodes its ACPI
// power-management I/O range, start the script store, install the hook protocol and join the
// ready-to-boot group.
#include "firmware/hardware_io.h"
#include "firmware/pci.h"
#include "hookdxe/driver_tables.h"
#include "hookdxe/hook_protocol.h"
#include "scriptstore/script_store.h"

namespace {

constexpr UINTN kAcpiBaseRegister = PcieAddress(kLpcBus, kLpcDevice, kLpcFunction, kLpcAcpiBaseRegister);
constexpr UINTN kAcpiControlRegister =
    PcieAddress(kLpcBus, kLpcDevice, kLpcFunction, kLpcAcpiControlRegister);
constexpr UINT8 kAcpiDecodeEnable = 1u << 7;
constexpr UINT16 kAcpiPmIoBase = 0x0400;

constexpr EFI_GUID kReadyToBootGroupGuid = Guid("7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B");

void EnableAcpiDecode() {
  if ((MmioRead8(kAcpiControlRegister) & kAcpiDecodeEnable) != 0) return;
  // The base is written before the decode is enabled; the upper half of the base register stays.
  MmioWrite16(kAcpiBaseRegister, kAcpiPmIoBase);
  MmioWrite8(kAcpiControlRegister, MmioRead8(kAcpiControlRegister) | kAcpiDecodeEnable);
}

}  // namespace

MODULE_EXPORT EFIAPI void OnReadyToBoot(EFI_EVENT, VOID *) {}

MODULE_EXPORT EFIAPI EFI_STATUS DriverStartup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  StartupTables.ImageHandle = ImageHandle;
  StartupTables.SystemTable = SystemTable;
  StartupTables.BootServices = SystemTable->BootServices;
  StartupTables.RuntimeServices = SystemTable->RuntimeServices;
  EnableAcpiDecode();
  return ScriptStoreInit(ImageHandle, SystemTable);
}

MODULE_EXPORT EFIAPI EFI_STATUS PlatformHookDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DriverStartup(ImageHandle, SystemTable);
  SaveDriverTables(ImageHandle, SystemTable);

  EFI_HANDLE handle = nullptr;
  EFI_GUID protocolGuid = kPlatformHookProtocolGuid;
  DriverTables.BootServices->InstallProtocolInterface(
      &handle, &protocolGuid, EFI_NATIVE_INTERFACE,
      const_cast<PLATFORM_HOOK_PROTOCOL *>(&PlatformHookProtocol));

  EFI_EVENT event = nullptr;
  return DriverTables.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr,
                                                  &kReadyToBootGroupGuid, &event);
}
