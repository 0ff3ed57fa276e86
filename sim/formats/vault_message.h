// The messages the vault client hands to EFI_SMM_COMMUNICATION_PROTOCOL, and the vault's commands
// described once as a table: code, name, and the command's fields in message order with what
// each one holds. The vault peer decodes and checks messages by this table, the message describer
// prints them by it, and the tests and the fuzzer build and aim messages by it, so a new command
// is one row here.
#pragma once

#include "firmware/base_types.h"
#include "firmware/guid.h"
#include "sim/formats/guids.h"

namespace formats {

// The part every message shares: EFI_SMM_COMMUNICATE_HEADER (HeaderGuid, MessageLength), then
// VAULT_PARAMETER_HEADER (Command, PayloadLength, Status) and the entry's GUID. The command's
// fields follow, 8 bytes each.
struct FW_PACKED VaultMessageHeader {
  EFI_GUID HeaderGuid;   // kVaultMessageGuid
  UINT64 MessageLength;  // bytes from Command to the end of the fields
  UINT32 Command;
  UINT32 PayloadLength;  // the same value again
  UINT64 Status;         // sent as kVaultNotAnswered; the vault writes its result here
  EFI_GUID EntryGuid;
};
static_assert(FW_OFFSET_OF(VaultMessageHeader, MessageLength) == 16);
static_assert(FW_OFFSET_OF(VaultMessageHeader, Command) == 24);
static_assert(FW_OFFSET_OF(VaultMessageHeader, PayloadLength) == 28);
static_assert(FW_OFFSET_OF(VaultMessageHeader, Status) == 32);
static_assert(FW_OFFSET_OF(VaultMessageHeader, EntryGuid) == 40);
static_assert(sizeof(VaultMessageHeader) == 56);

// EFI_SMM_COMMUNICATE_HEADER: what MessageLength does not count.
inline constexpr UINT64 kVaultCommunicateHeaderSize = FW_OFFSET_OF(VaultMessageHeader, Command);
inline constexpr UINT64 kVaultStatusOffset = FW_OFFSET_OF(VaultMessageHeader, Status);
inline constexpr UINT64 kVaultFieldsOffset = sizeof(VaultMessageHeader);
inline constexpr UINT64 kVaultFieldSize = 8;
inline constexpr UINT32 kVaultMaxFields = 3;
inline constexpr UINT64 kVaultLargestMessage = kVaultFieldsOffset + kVaultMaxFields * kVaultFieldSize;

// What Status holds when the vault never answered.
inline constexpr UINT64 kVaultNotAnswered = ~0ull;
// Write the entry back to where it was saved from when the vault restores on resume.
inline constexpr UINT64 kVaultAttributeRestoreInPlace = 1;

inline constexpr UINT32 kVaultCommandSave = 1;
inline constexpr UINT32 kVaultCommandUpdate = 2;
inline constexpr UINT32 kVaultCommandRestore = 3;
inline constexpr UINT32 kVaultCommandSetAttributes = 4;

enum class VaultFieldKind : UINT8 {
  kBufferRead,     // the address of the caller's bytes, which the vault reads
  kBufferWritten,  // the address of the caller's room, which the vault writes
  kCount,          // a byte count or offset
  kBits,           // attribute bits
};

struct VaultField {
  const char *name;
  VaultFieldKind kind;
  constexpr bool IsBuffer() const {
    return kind == VaultFieldKind::kBufferRead || kind == VaultFieldKind::kBufferWritten;
  }
};

struct VaultCommand {
  UINT32 code;
  const char *name;
  VaultField fields[kVaultMaxFields];  // in message order; unused ones have no name

  constexpr UINT32 FieldCount() const {
    UINT32 count = 0;
    while (count < kVaultMaxFields && fields[count].name != nullptr) ++count;
    return count;
  }

  // The request record: parameter header, entry GUID and fields.
  constexpr UINT32 PayloadLength() const {
    return UINT32(kVaultFieldsOffset - kVaultCommunicateHeaderSize + FieldCount() * kVaultFieldSize);
  }
  // What the client hands to Communicate as the message's size.
  constexpr UINT64 MessageSize() const { return kVaultCommunicateHeaderSize + PayloadLength(); }
  static constexpr UINT64 FieldOffset(UINT32 index) { return kVaultFieldsOffset + index * kVaultFieldSize; }
  // The index of the named field, or FieldCount() when the command has none of that name.
  constexpr UINT32 FieldIndex(const char *field) const {
    for (UINT32 i = 0; i < FieldCount(); ++i) {
      if (SameName(fields[i].name, field)) return i;
    }
    return FieldCount();
  }
  // The field that names a caller's buffer, or FieldCount() when the command names none.
  constexpr UINT32 BufferField() const {
    for (UINT32 i = 0; i < FieldCount(); ++i) {
      if (fields[i].IsBuffer()) return i;
    }
    return FieldCount();
  }

 private:
  static constexpr bool SameName(const char *a, const char *b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
  }
};

inline constexpr VaultCommand kVaultCommands[] = {
    {kVaultCommandSave,
     "save",
     {{"buffer", VaultFieldKind::kBufferRead}, {"length", VaultFieldKind::kCount}}},
    {kVaultCommandUpdate,
     "update",
     {{"offset", VaultFieldKind::kCount},
      {"buffer", VaultFieldKind::kBufferRead},
      {"length", VaultFieldKind::kCount}}},
    // Length is sent as the room at Buffer and comes back as the entry's length.
    {kVaultCommandRestore,
     "restore",
     {{"buffer", VaultFieldKind::kBufferWritten}, {"length", VaultFieldKind::kCount}}},
    {kVaultCommandSetAttributes, "set-attributes", {{"attributes", VaultFieldKind::kBits}}},
};

// The row of a command code, or nullptr for a code the vault does not know.
constexpr const VaultCommand *FindVaultCommand(UINT32 code) {
  for (const VaultCommand &command : kVaultCommands) {
    if (command.code == code) return &command;
  }
  return nullptr;
}

static_assert(FindVaultCommand(kVaultCommandSave)->PayloadLength() == 48);
static_assert(FindVaultCommand(kVaultCommandUpdate)->MessageSize() == 80);
static_assert(FindVaultCommand(kVaultCommandRestore)->FieldIndex("length") == 1);
static_assert(FindVaultCommand(kVaultCommandSetAttributes)->MessageSize() == 64);
static_assert(VaultCommand::FieldOffset(kVaultMaxFields) == kVaultLargestMessage);

}  // namespace formats
