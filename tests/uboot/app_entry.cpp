// A UEFI application that U-Boot's boot scan starts: it plays the outside firmware components for
// PlatformHookDxe, loads and starts the driver through U-Boot, calls its hook slots, drives the
// boot's lock points through U-Boot's services and reports the verdict to the test runner.
#include "firmware/boot_services.h"
#include "firmware/module_export.h"
#include "sim/formats/guids.h"
#include "tests/uboot/check_report.h"
#include "tests/uboot/checks.h"
#include "tests/uboot/console.h"
#include "tests/uboot/driver_loader.h"
#include "tests/uboot/stand_ins.h"

MODULE_EXPORT EFI_STATUS EFIAPI UbootCheckEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ConsoleAttach(SystemTable);
  Print("\nPlatformHookDxe under U-Boot's UEFI\n");
  // Worth knowing when an image faults: with CR4.OSFXSR (bit 9) clear, any SSE instruction does.
  UINT64 cr4;
  asm volatile("mov %%cr4, %0" : "=r"(cr4));
  Print("     CR4 ");
  PrintHex(cr4);
  Print((cr4 & (1u << 9)) != 0 ? ": SSE enabled\n" : ": SSE disabled\n");
  EFI_BOOT_SERVICES *bootServices = SystemTable->BootServices;

  const bool lpcBridgeClaimed = PrepareLpcBridge(bootServices);
  Check("stand-ins installed in U-Boot's protocol database", InstallStandIns(bootServices));
  if (!LoadAndStartDriver(bootServices, ImageHandle)) ReportAndExit();
  RunStartupChecks(lpcBridgeClaimed);

  EFI_GUID hookGuid = formats::kPlatformHookProtocolGuid;
  VOID *hook = nullptr;
  const EFI_STATUS located = bootServices->LocateProtocol(&hookGuid, nullptr, &hook);
  CheckEqual("PLATFORM_HOOK_PROTOCOL located through U-Boot", located, EFI_SUCCESS);
  if (located != EFI_SUCCESS || hook == nullptr) ReportAndExit();

  const auto *platformHook = static_cast<const PLATFORM_HOOK_PROTOCOL *>(hook);
  RunHookSlotChecks(platformHook, bootServices);
  RunPortPolicyChecks(platformHook);
  RunRegisterTableChecks(platformHook);
  RunLockChecks(platformHook, bootServices);
  RunReadyToBootChecks(bootServices);
  Check("no PCD member outside the three the driver uses was called", PcdUnexpectedCalls() == 0);
  ReportAndExit();
}
