// Slots 0 to 7 and 10, called through the table that U-Boot's protocol database hands out.
#include "firmware/hardware_io.h"
#include "firmware/pci.h"
#include "tests/uboot/check_report.h"
#include "tests/uboot/checks.h"
#include "tests/uboot/stand_ins.h"

namespace {

void CheckConstantAnswers(const PLATFORM_HOOK_PROTOCOL *Hook) {
  CheckEqual("slot 0 answers FALSE", Hook->Slot0(), FALSE);
  CheckEqual("slot 1 answers EFI_SUCCESS", Hook->Slot1(), EFI_SUCCESS);
  CheckEqual("slot 2 answers FALSE", Hook->Slot2(), FALSE);
  CheckEqual("slot 5 answers TRUE", Hook->Slot5(), TRUE);
  CheckEqual("slot 6 answers EFI_SUCCESS", Hook->Slot6(), EFI_SUCCESS);
  Check("slot 7 is NULL", Hook->Slot7 == nullptr);
}

void CheckClearRecord(const PLATFORM_HOOK_PROTOCOL *Hook) {
  UINT8 record[12];
  for (UINT8 &byte : record) byte = 0xA5;
  CheckEqual("slot 3 answers EFI_SUCCESS", Hook->Slot3(record), EFI_SUCCESS);
  const UINT8 expected[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA5, 0xA5};
  CheckBytes("slot 3 clears bytes 0 to 9 and nothing after them", record, expected, sizeof(record));
}

// The machine's own PCI topology decides what slot 4 finds: the bridge register read here through
// the same ports tells which path the slot must take.
void CheckStationAddresses(const PLATFORM_HOOK_PROTOCOL *Hook) {
  IoWrite32(kPciConfigAddressPort, PciCf8Address(0, 1, 0, 0x18));
  const UINT32 secondaryBus = (IoRead32(kPciConfigDataPort) >> 8) & 0xFF;
  UINT8 recordA[12];
  UINT8 recordB[9];
  for (UINT8 &byte : recordA) byte = 0x5A;
  for (UINT8 &byte : recordB) byte = 0x5A;
  CheckEqual("slot 4 answers EFI_SUCCESS", Hook->Slot4(recordA, recordB), EFI_SUCCESS);
  CheckEqual("slot 4 sets the flag byte of record B", recordB[0], 1);
  if (secondaryBus == 0) {
    const UINT8 untouchedA[12] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    CheckBytes("slot 4 with no bus behind 0:1.0 leaves record A alone", recordA, untouchedA, sizeof(recordA));
    CheckBytes("slot 4 with no bus behind 0:1.0 leaves bytes 1 to 8 of record B alone", recordB + 1, untouchedA, 8);
  }
}

void CheckForwardExternal(const PLATFORM_HOOK_PROTOCOL *Hook, EFI_BOOT_SERVICES *BootServices) {
  const UINT64 a = 0x1111222233334444ull, b = 0x5555666677778888ull, c = 0x99990000AAAABBBBull;
  CheckEqual("slot 10 answers EFI_SUCCESS although the forwarded call failed", Hook->Slot10(a, b, c), EFI_SUCCESS);
  const ExternalCall call = LastExternalCall();
  CheckEqual("slot 10 calls the 4th member of EXTERNAL_HOOK_PROTOCOL once", ExternalCallCount(), 1);
  Check("slot 10 forwards its three values unchanged and in order", call.A == a && call.B == b && call.C == c);

  CheckEqual("EXTERNAL_HOOK_PROTOCOL uninstalled again", UninstallExternalHook(BootServices), EFI_SUCCESS);
  CheckEqual("slot 10 without the protocol answers EFI_SUCCESS", Hook->Slot10(a, b, c), EFI_SUCCESS);
  CheckEqual("slot 10 without the protocol forwards nothing", ExternalCallCount(), 1);
}

}  // namespace

void RunHookSlotChecks(const PLATFORM_HOOK_PROTOCOL *Hook, EFI_BOOT_SERVICES *BootServices) {
  CheckConstantAnswers(Hook);
  CheckClearRecord(Hook);
  CheckStationAddresses(Hook);
  CheckForwardExternal(Hook, BootServices);
}
