// The ready-to-boot group: the application joins it too and signals its own member, which U-Boot
// must turn into a notification of every member, the driver's included.
#include "tests/uboot/check_report.h"
#include "tests/uboot/checks.h"

namespace {

constexpr EFI_GUID kReadyToBootGroupGuid = Guid("7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B");
UINTN Notifications;

void EFIAPI OnReadyToBoot(EFI_EVENT, VOID *) { ++Notifications; }

}  // namespace

void RunReadyToBootChecks(EFI_BOOT_SERVICES *BootServices) {
  EFI_EVENT event = nullptr;
  const EFI_STATUS created = BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot,
                                                         nullptr, &kReadyToBootGroupGuid, &event);
  CheckEqual("the application joins the ready-to-boot group", created, EFI_SUCCESS);
  if (created != EFI_SUCCESS) return;
  CheckEqual("SignalEvent on the ready-to-boot group", BootServices->SignalEvent(event), EFI_SUCCESS);
  CheckEqual("the group was notified, and the driver's notification returned", Notifications, 1);
}
