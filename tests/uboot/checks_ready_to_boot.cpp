// The ready-to-boot group: the application joins it too and signals its own member, which U-Boot
// must turn into a notification of every member, the driver's included.
#include "sim/formats/guids.h"
#include "tests/uboot/check_report.h"
#include "tests/uboot/checks.h"

namespace {

UINTN Notifications;

void EFIAPI OnReadyToBoot(EFI_EVENT, VOID *) { ++Notifications; }

}  // namespace

void RunReadyToBootChecks(EFI_BOOT_SERVICES *BootServices) {
  EFI_EVENT event = nullptr;
  const EFI_STATUS created = BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot,
                                                         nullptr, &formats::kReadyToBootGroupGuid, &event);
  CheckEqual("the application joins the ready-to-boot group", created, EFI_SUCCESS);
  if (created != EFI_SUCCESS) return;
  CheckEqual("SignalEvent on the ready-to-boot group", BootServices->SignalEvent(event), EFI_SUCCESS);
  CheckEqual("the group was notified, and the driver's notification returned", Notifications, 1);
}
