// Start-up's ACPI step: with the decode-enable bit clear, the driver writes the 16-bit base 0x0400
// and then the control byte with bit 7 set. The page of the bridge's registers is plain RAM that
// the application claims, so what the driver wrote can be read back.
#include "firmware/pci.h"
#include "hookdxe/hook_protocol.h"
#include "sim/formats/guids.h"
#include "tests/uboot/check_report.h"
#include "tests/uboot/checks.h"
#include "tests/uboot/console.h"
#include "tests/uboot/script_view.h"
#include "tests/uboot/service_trace.h"

namespace {

constexpr UINTN kLpcBridge = PcieAddress(0, 31, 0, 0);
constexpr UINTN kAcpiBase = PcieAddress(0, 31, 0, 0x40);
constexpr UINTN kAcpiControl = PcieAddress(0, 31, 0, 0x44);
constexpr UINT32 kAcpiBaseBefore = 0xBEEF1234;
constexpr UINT8 kAcpiControlBefore = 0x13;  // decode off, other bits set

// The index of the first traced call of a service (with that GUID, when one is given), or the
// number of calls when there is none.
UINTN FirstCall(TracedService service, const EFI_GUID *guid = nullptr) {
  for (UINTN i = 0; i < TracedCallCount(); ++i) {
    const TracedCall &call = TracedCalls()[i];
    if (call.Service == service && (guid == nullptr || GuidEquals(call.Guid, *guid))) return i;
  }
  return TracedCallCount();
}

// What the entry point guarantees about its order: the store's lock notification is arranged
// (and signalled once) before the hook protocol is installed, and the ready-to-boot event is the
// last thing it makes.
void CheckEntryOrder() {
  Print("     boot services the driver called while U-Boot started it:\n");
  PrintServiceTrace();
  const UINTN count = TracedCallCount();
  const UINTN registered =
      FirstCall(TracedService::kRegisterProtocolNotify, &formats::kDxeSmmReadyToLockProtocolGuid);
  const UINTN signalled = FirstCall(TracedService::kSignalEvent);
  const UINTN installed =
      FirstCall(TracedService::kInstallProtocolInterface, &formats::kPlatformHookProtocolGuid);
  const UINTN joined = FirstCall(TracedService::kCreateEventEx, &formats::kReadyToBootGroupGuid);
  Check("the store registers for the DXE SMM ready-to-lock protocol and signals its event",
        registered < signalled && signalled < count);
  Check("  before the hook protocol is installed", signalled < installed && installed < count);
  Check("  and the ready-to-boot event is the entry point's last call",
        joined + 1 == count && installed < joined);
  const UINTN lookup = FirstCall(TracedService::kLocateProtocol, &formats::kDxeSmmReadyToLockProtocolGuid);
  if (lookup < count) {
    Print(TracedCalls()[lookup].Depth > 0
              ? "     note: U-Boot ran the lock notification inside the driver's SignalEvent\n"
              : "     note: U-Boot ran the lock notification after SignalEvent returned\n");
  }
}

template <typename T>
volatile T &At(UINTN address) {
  return *reinterpret_cast<volatile T *>(address);
}

}  // namespace

bool PrepareLpcBridge(EFI_BOOT_SERVICES *BootServices) {
  EFI_PHYSICAL_ADDRESS page = kLpcBridge;
  if (IsError(BootServices->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &page))) return false;
  for (UINTN i = 0; i < 4096; i += 4) At<UINT32>(kLpcBridge + i) = 0;
  At<UINT32>(kAcpiBase) = kAcpiBaseBefore;
  At<UINT8>(kAcpiControl) = kAcpiControlBefore;
  return true;
}

void RunStartupChecks(bool lpcBridgeClaimed) {
  CheckEntryOrder();
  Check("the LPC bridge's register page could be claimed (QEMU needs more than 2 GiB of RAM)",
        lpcBridgeClaimed);
  if (lpcBridgeClaimed) {
    CheckEqual("start-up wrote the ACPI base 0x0400 into the low half of offset 0x40", At<UINT16>(kAcpiBase),
               0x0400);
    CheckEqual("start-up left the upper half of offset 0x40 alone", At<UINT16>(kAcpiBase + 2),
               kAcpiBaseBefore >> 16);
    CheckEqual("start-up set decode enable and kept the other control bits", At<UINT8>(kAcpiControl),
               kAcpiControlBefore | 0x80);
    CheckEqual("start-up touched nothing after the control byte", At<UINT8>(kAcpiControl + 1), 0);
  }
  const formats::ScriptTableRecord *record = ScriptRecord();
  Check("the store published its record in token 62, below 4 GiB",
        record != nullptr && UINTN(record) >> 32 == 0);
  if (record == nullptr) return;
  const UINT8 zero[16] = {};
  CheckBytes("  zeroed", reinterpret_cast<const UINT8 *>(record), zero, sizeof(zero));
}
