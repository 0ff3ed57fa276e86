// Slots 0 to 7 and 10, called through the table that U-Boot's protocol database hands out.
#include "tests/uboot/check_report.h"
#include "tests/uboot/checks.h"
#include "tests/uboot/device_behind_bridge.h"
#include "tests/uboot/stand_ins.h"

namespace {

// Slot 7 is compared as a pointer and not called like the others, because the table is expected to
// hold NULL there.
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
  // Filled with a non-zero pattern first, since otherwise a byte that slot 3 cleared could not be
  // told from one it left alone.
  for (UINT8 &byte : record) byte = 0xA5;
  CheckEqual("slot 3 answers EFI_SUCCESS", Hook->Slot3(record), EFI_SUCCESS);
  const UINT8 expected[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA5, 0xA5};
  CheckBytes("slot 3 clears bytes 0 to 9 and nothing after them", record, expected, sizeof(record));
}

// Real port and register traffic: QEMU's configuration mechanism, bridge and device models answer.
void CheckStationAddresses(const PLATFORM_HOOK_PROTOCOL *Hook) {
  // The result is kept instead of returning at once, because slot 4 must answer EFI_SUCCESS with
  // or without the devices; only the record contents depend on them.
  const bool deviceReady = PrepareDeviceBehindBridge();
  Check("two functions answer behind the bridge at 0:1.0", deviceReady);
  // The AND keeps bit 3 only if both functions have it: BARs reading 0xC8000008 and 0xC9000008
  // leave 0x8, and one BAR without the bit gives 0.
  Check("their BAR0 reads with bit 3 set, which slot 4 must clear",
        (DeviceBar0(0) & DeviceBar0(1) & 0x8) != 0);
  UINT8 recordA[12];
  // Bytes 7 and 8 lie behind the flag and the six address bytes; they are there to show a write
  // that runs too far.
  UINT8 recordB[9];
  for (UINT8 &byte : recordA) byte = 0x5A;
  for (UINT8 &byte : recordB) byte = 0x5A;
  CheckEqual("slot 4 answers EFI_SUCCESS", Hook->Slot4(recordA, recordB), EFI_SUCCESS);
  if (!deviceReady) return;

  const UINT8 expectedA[12] = {0x5A,
                               0x5A,
                               0x5A,
                               0x5A,
                               kStationAddress0[0],
                               kStationAddress0[1],
                               kStationAddress0[2],
                               kStationAddress0[3],
                               kStationAddress0[4],
                               kStationAddress0[5],
                               0x5A,
                               0x5A};
  const UINT8 expectedB[9] = {1,
                              kStationAddress1[0],
                              kStationAddress1[1],
                              kStationAddress1[2],
                              kStationAddress1[3],
                              kStationAddress1[4],
                              kStationAddress1[5],
                              0x5A,
                              0x5A};
  CheckBytes("slot 4 puts function 0's station address in bytes 4 to 9 of record A", recordA, expectedA,
             sizeof(recordA));
  CheckBytes("slot 4 sets record B's flag and puts function 1's address in bytes 1 to 6", recordB, expectedB,
             sizeof(recordB));
  // Slot 4 has to turn memory decoding on to read the addresses, so an unchanged byte shows that
  // it was restored. The functions start with different values, 0x00 and 0x04, so restoring one
  // with the other's byte would fail.
  CheckEqual("slot 4 gives function 0 its command byte back", DeviceCommandByte(0), kDeviceCommandBefore0);
  CheckEqual("slot 4 gives function 1 its command byte back", DeviceCommandByte(1), kDeviceCommandBefore1);
}

void CheckForwardExternal(const PLATFORM_HOOK_PROTOCOL *Hook, EFI_BOOT_SERVICES *BootServices) {
  // Three different values, so that a swapped or truncated argument shows in the comparison below.
  const UINT64 a = 0x1111222233334444ull, b = 0x5555666677778888ull, c = 0x99990000AAAABBBBull;
  CheckEqual("slot 10 answers EFI_SUCCESS although the forwarded call failed", Hook->Slot10(a, b, c),
             EFI_SUCCESS);
  const ExternalCall call = LastExternalCall();
  CheckEqual("slot 10 calls the 4th member of EXTERNAL_HOOK_PROTOCOL once", ExternalCallCount(), 1);
  Check("slot 10 forwards its three values unchanged and in order",
        call.A == a && call.B == b && call.C == c);

  CheckEqual("EXTERNAL_HOOK_PROTOCOL uninstalled again", UninstallExternalHook(BootServices), EFI_SUCCESS);
  CheckEqual("slot 10 without the protocol answers EFI_SUCCESS", Hook->Slot10(a, b, c), EFI_SUCCESS);
  CheckEqual("slot 10 without the protocol forwards nothing", ExternalCallCount(), 1);
}

}  // namespace

// The forwarding check uninstalls EXTERNAL_HOOK_PROTOCOL and does not put it back, so a check that
// needs the protocol has to run before it.
void RunHookSlotChecks(const PLATFORM_HOOK_PROTOCOL *Hook, EFI_BOOT_SERVICES *BootServices) {
  CheckConstantAnswers(Hook);
  CheckClearRecord(Hook);
  CheckStationAddresses(Hook);
  CheckForwardExternal(Hook, BootServices);
}
