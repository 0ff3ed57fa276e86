// The DXE SMM ready-to-lock point, brought about the way firmware does: by installing
// EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL (with no interface) in U-Boot's protocol database, whose
// protocol notification must run the store's handler. The vault messages are compared byte for
// byte with layouts written out here from the message format.
#include "firmware/smm_services.h"
#include "tests/uboot/check_report.h"
#include "tests/uboot/checks.h"
#include "tests/uboot/console.h"
#include "tests/uboot/script_view.h"

namespace {

constexpr UINT8 kMessageGuid[16] = {0xBD, 0xFE, 0x3C, 0x2A, 0xE8, 0x27, 0x0A, 0x4D,
                                    0x8B, 0x79, 0xD6, 0x88, 0xC2, 0xA3, 0xE1, 0xC0};
constexpr UINT8 kScriptData[16] = {0x65, 0xB9, 0xA6, 0xAE, 0xF5, 0xDC, 0x11, 0x43,
                                   0xB4, 0xB8, 0x0F, 0x12, 0x46, 0x44, 0x94, 0xD2};
constexpr UINT8 kScriptLockCopy[16] = {0x7A, 0x1D, 0xAF, 0xB5, 0xCF, 0xB8, 0xB3, 0x4E,
                                       0x89, 0x25, 0xA8, 0x20, 0xE1, 0x6B, 0x68, 0x7D};
constexpr UINT8 kScriptBase[16] = {0x4A, 0xAB, 0x10, 0x18, 0x14, 0x23, 0xF6, 0x4D,
                                   0x81, 0xEB, 0x67, 0xC6, 0xEC, 0x05, 0x85, 0x91};
constexpr UINT32 kSave = 1, kSetAttributes = 4;
constexpr UINT32 kSavePayload = 48, kSetAttributesPayload = 40;
constexpr UINTN kHeaderSize = 24;

void Put(UINT8 *at, UINT64 value, UINTN bytes) {
  for (UINTN i = 0; i < bytes; ++i) at[i] = UINT8(value >> (8 * i));
}

// A save carries Buffer and Length, a set-attributes carries Attributes.
UINTN Message(UINT8 (&m)[kVaultMessageBytes], UINT32 command, const UINT8 (&entry)[16], UINT64 first,
              UINT64 second) {
  const UINT32 payload = command == kSave ? kSavePayload : kSetAttributesPayload;
  for (UINTN i = 0; i < 16; ++i) m[i] = kMessageGuid[i];
  Put(m + 16, payload, 8);
  Put(m + 24, command, 4);
  Put(m + 28, payload, 4);
  Put(m + 32, ~0ull, 8);
  for (UINTN i = 0; i < 16; ++i) m[40 + i] = entry[i];
  Put(m + 56, first, 8);
  if (command == kSave) Put(m + 64, second, 8);
  return kHeaderSize + payload;
}

void CheckMessage(UINTN index, const char *name, UINT32 command, const UINT8 (&entry)[16], UINT64 first,
                  UINT64 second) {
  UINT8 expected[kVaultMessageBytes] = {};
  const UINTN size = Message(expected, command, entry, first, second);
  if (index >= VaultMessageCount()) {
    Check(name, false);
    return;
  }
  const VaultRecord &record = VAULT_MESSAGE(index);
  CheckEqual(name, record.Size, size);
  CheckBytes("  ... byte for byte", record.Message, expected, size);
}

EFI_STATUS InstallReadyToLock(EFI_BOOT_SERVICES *BootServices) {
  EFI_HANDLE handle = nullptr;
  EFI_GUID guid = EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID;
  return BootServices->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, nullptr);
}

}  // namespace

void RunLockChecks(const PLATFORM_HOOK_PROTOCOL *Hook, EFI_BOOT_SERVICES *BootServices) {
  CheckEqual("nothing reaches the vault before the DXE SMM ready-to-lock point", VaultMessageCount(), 0);
  const SCRIPT_TABLE_RECORD *record = ScriptRecord();
  if (record == nullptr || record->Base == 0) {
    Check("a table exists at the DXE SMM ready-to-lock point", false);
    return;
  }
  const UINT32 length = record->Length;

  Print("DXE SMM ready-to-lock:\n");
  CheckEqual("EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL installed", InstallReadyToLock(BootServices), EFI_SUCCESS);
  const UINT8 *table = ScriptTable();
  CheckEqual("U-Boot ran the store's notification: the record is frozen", record->Frozen, TRUE);
  CheckEqual("  and not SMM-owned", record->SmmOwned, FALSE);
  CheckEqual("  Length stays", record->Length, length);
  const UINT8 terminator[3] = {0xFF, 0x00, 0x03};
  CheckBytes("  the terminator lies right behind the last node", table + length, terminator, 3);
  UINT32 totalLength = 0;
  for (UINTN i = 0; i < 4; ++i) totalLength |= UINT32(table[5 + i]) << (8 * i);
  CheckEqual("  the header's TotalLength counts it", totalLength, length + 3);

  CheckEqual("the vault received five messages", VaultMessageCount(), 5);
  const UINT64 base = record->Base, recordAddress = UINTN(record);
  CheckMessage(0, "1: save of the closed table under SCRIPT_DATA_GUID", kSave, kScriptData, base, length + 3);
  CheckMessage(1, "2: restore-in-place for SCRIPT_DATA_GUID", kSetAttributes, kScriptData, 1, 0);
  CheckMessage(2, "3: save of the same bytes under SCRIPT_LOCK_COPY_GUID", kSave, kScriptLockCopy, base,
               length + 3);
  CheckMessage(3, "4: save of the record's Base under SCRIPT_BASE_GUID", kSave, kScriptBase, recordAddress,
               8);
  CheckMessage(4, "5: restore-in-place for SCRIPT_BASE_GUID", kSetAttributes, kScriptBase, 1, 0);
  if (VaultMessageCount() >= 4 && length + 3 <= kVaultDataBytes) {
    CheckBytes("the vault kept the closed table under SCRIPT_DATA_GUID", VAULT_MESSAGE(0).Data, table,
               length + 3);
    CheckBytes("  and the same under SCRIPT_LOCK_COPY_GUID", VAULT_MESSAGE(2).Data, table, length + 3);
    UINT8 baseBytes[8];
    Put(baseBytes, base, 8);
    CheckBytes("  and the table's address under SCRIPT_BASE_GUID", VAULT_MESSAGE(3).Data, baseBytes, 8);
  }

  Print("after the lock point:\n");
  ForgetRegisterCalls();
  Hook->Slot9(0, 1, 0);
  UINTN writes = 0;
  for (UINTN i = 0; i < RegisterCallCount() && i < kMaxRegisterCalls; ++i)
    writes += RegisterCalls()[i].Member == 3;
  CheckEqual("slot 9 still writes its registers", writes, 5);
  CheckEqual("  but the frozen table takes no node", record->Length, length);
  CheckEqual("a second installation of the protocol", InstallReadyToLock(BootServices), EFI_SUCCESS);
  CheckEqual("  sends nothing more to the vault", VaultMessageCount(), 5);
}
