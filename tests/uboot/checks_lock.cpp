// The DXE SMM ready-to-lock point, brought about the way firmware does: by installing
// EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL (with no interface) in U-Boot's protocol database, whose
// protocol notification must run the store's handler. The vault messages are compared byte for
// byte with messages built here from the board's description of the message format.
#include "firmware/memory.h"
#include "sim/formats/guids.h"
#include "sim/formats/script_table.h"
#include "sim/formats/vault_message.h"
#include "tests/uboot/check_report.h"
#include "tests/uboot/checks.h"
#include "tests/uboot/console.h"
#include "tests/uboot/script_view.h"

namespace {

// Stores the lowest bytes of value in little-endian order: Put(at, 0x1234, 2) writes 34 12. At
// most 8 bytes may be asked for, since a shift by 64 is not defined.
void Put(UINT8 *at, UINT64 value, UINTN bytes) {
  for (UINTN i = 0; i < bytes; ++i) at[i] = UINT8(value >> (8 * i));
}

// The message a command sends with the given fields, in message order.
UINTN Message(UINT8 (&m)[kVaultMessageBytes], UINT32 code, const EFI_GUID &entry, UINT64 first,
              UINT64 second) {
  const formats::VaultCommand &command = *formats::FindVaultCommand(code);
  const UINT32 payload = command.PayloadLength();
  const formats::VaultMessageHeader header{formats::kVaultMessageGuid, payload, code, payload,
                                           formats::kVaultNotAnswered, entry};
  CopyBytes(m, &header, sizeof header);
  const UINT64 fields[] = {first, second};
  for (UINT32 i = 0; i < command.FieldCount() && i < 2; ++i)
    Put(m + formats::VaultCommand::FieldOffset(i), fields[i], formats::kVaultFieldSize);
  return UINTN(command.MessageSize());
}

void CheckMessage(UINTN index, const char *name, UINT32 command, const EFI_GUID &entry, UINT64 first,
                  UINT64 second) {
  UINT8 expected[kVaultMessageBytes] = {};
  const UINTN size = Message(expected, command, entry, first, second);
  // A message that never came fails under its own name, and its record is not read.
  if (index >= VaultMessageCount()) {
    Check(name, false);
    return;
  }
  const VaultRecord &record = RecordedVaultMessage(index);
  CheckEqual(name, record.Size, size);
  CheckBytes("  ... byte for byte", record.Message, expected, size);
}

EFI_STATUS InstallReadyToLock(EFI_BOOT_SERVICES *BootServices) {
  EFI_HANDLE handle = nullptr;
  EFI_GUID guid = formats::kDxeSmmReadyToLockProtocolGuid;
  return BootServices->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, nullptr);
}

}  // namespace

void RunLockChecks(const PLATFORM_HOOK_PROTOCOL *Hook, EFI_BOOT_SERVICES *BootServices) {
  CheckEqual("nothing reaches the vault before the DXE SMM ready-to-lock point", VaultMessageCount(), 0);
  const formats::ScriptTableRecord *record = ScriptRecord();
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
  constexpr UINT32 kTerminator = sizeof(formats::ScriptTerminator);
  CheckBytes("  the terminator lies right behind the last node", table + length,
             reinterpret_cast<const UINT8 *>(&formats::kScriptTerminator), kTerminator);
  UINT32 totalLength = 0;
  CopyBytes(&totalLength, table + formats::kScriptTotalLengthOffset, sizeof totalLength);
  CheckEqual("  the header's TotalLength counts it", totalLength, length + kTerminator);

  CheckEqual("the vault received five messages", VaultMessageCount(), 5);
  const UINT64 base = record->Base, recordAddress = UINTN(record), closed = length + kTerminator;
  constexpr UINT32 kSave = formats::kVaultCommandSave, kSetAttributes = formats::kVaultCommandSetAttributes;
  constexpr UINT64 kInPlace = formats::kVaultAttributeRestoreInPlace, kBaseBytes = sizeof(record->Base);
  CheckMessage(0, "1: save of the closed table under SCRIPT_DATA_GUID", kSave, formats::kScriptDataGuid, base,
               closed);
  CheckMessage(1, "2: restore-in-place for SCRIPT_DATA_GUID", kSetAttributes, formats::kScriptDataGuid,
               kInPlace, 0);
  CheckMessage(2, "3: save of the same bytes under SCRIPT_LOCK_COPY_GUID", kSave,
               formats::kScriptLockCopyGuid, base, closed);
  CheckMessage(3, "4: save of the record's Base under SCRIPT_BASE_GUID", kSave, formats::kScriptBaseGuid,
               recordAddress, kBaseBytes);
  CheckMessage(4, "5: restore-in-place for SCRIPT_BASE_GUID", kSetAttributes, formats::kScriptBaseGuid,
               kInPlace, 0);
  if (VaultMessageCount() >= 4 && closed <= kVaultDataBytes) {
    CheckBytes("the vault kept the closed table under SCRIPT_DATA_GUID", RecordedVaultMessage(0).Data, table,
               closed);
    CheckBytes("  and the same under SCRIPT_LOCK_COPY_GUID", RecordedVaultMessage(2).Data, table, closed);
    UINT8 baseBytes[kBaseBytes];
    Put(baseBytes, base, kBaseBytes);
    CheckBytes("  and the table's address under SCRIPT_BASE_GUID", RecordedVaultMessage(3).Data, baseBytes,
               kBaseBytes);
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
