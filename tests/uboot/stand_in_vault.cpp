// EFI_SMM_COMMUNICATION_PROTOCOL with a vault that records every message it is handed, and for a
// save the bytes it was asked to keep as they were at that moment, then answers success.
#include "firmware/memory.h"
#include "firmware/smm_communication.h"
#include "sim/formats/vault_message.h"
#include "tests/uboot/stand_ins.h"

namespace {

constexpr UINTN kStatusOffset = formats::kVaultStatusOffset;
constexpr UINTN kCommandOffset = FW_OFFSET_OF(formats::VaultMessageHeader, Command);
constexpr const formats::VaultCommand &kSave = *formats::FindVaultCommand(formats::kVaultCommandSave);
constexpr UINTN kSaveBufferOffset = formats::VaultCommand::FieldOffset(kSave.FieldIndex("buffer"));
constexpr UINTN kSaveLengthOffset = formats::VaultCommand::FieldOffset(kSave.FieldIndex("length"));

VaultRecord Records[kMaxVaultMessages];
UINTN Count;

// Starts at byte 7 and ends at byte 0, so the bytes are taken as little-endian without needing an
// aligned address.
UINT64 ReadUnaligned64(const UINT8 *bytes) {
  UINT64 value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *, VOID *CommBuffer, UINTN *CommSize) {
  auto *message = static_cast<UINT8 *>(CommBuffer);
  if (Count < kMaxVaultMessages) {
    VaultRecord &record = Records[Count];
    record.Size = *CommSize;
    CopyBytes(record.Message, message, *CommSize < kVaultMessageBytes ? *CommSize : kVaultMessageBytes);
    UINT32 command = 0;
    CopyBytes(&command, message + kCommandOffset, 4);
    if (command == formats::kVaultCommandSave && *CommSize >= kSaveLengthOffset + 8) {
      const UINT64 buffer = ReadUnaligned64(message + kSaveBufferOffset);
      const UINT64 length = ReadUnaligned64(message + kSaveLengthOffset);
      if (buffer != 0) {
        CopyBytes(record.Data, reinterpret_cast<const VOID *>(UINTN(buffer)),
                  length < kVaultDataBytes ? length : kVaultDataBytes);
      }
    }
  }
  ++Count;
  ZeroBytes(message + kStatusOffset, 8);
  return EFI_SUCCESS;
}

EFI_SMM_COMMUNICATION_PROTOCOL Protocol = {Communicate};

}  // namespace

UINTN VaultMessageCount() { return Count; }
// The index must be below kMaxVaultMessages as well as the count, which can run past the array.
const VaultRecord &RecordedVaultMessage(UINTN index) { return Records[index]; }
VOID *SmmCommunicationStandIn() { return &Protocol; }
