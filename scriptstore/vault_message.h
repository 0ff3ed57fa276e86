// The message the vault client hands to EFI_SMM_COMMUNICATION_PROTOCOL: the communicate header,
// VAULT_PARAMETER_HEADER, the entry GUID and the command's fields, little-endian and packed.
#pragma once

#include "firmware/base_types.h"
#include "firmware/guid.h"

inline constexpr EFI_GUID VAULT_MESSAGE_GUID = Guid("2A3CFEBD-27E8-4D0A-8B79-D688C2A3E1C0");

inline constexpr UINT32 VAULT_COMMAND_SAVE = 1;
inline constexpr UINT32 VAULT_COMMAND_UPDATE = 2;
inline constexpr UINT32 VAULT_COMMAND_RESTORE = 3;
inline constexpr UINT32 VAULT_COMMAND_SET_ATTRIBUTES = 4;

// Write the entry back to the address it was saved from when the vault restores on resume.
inline constexpr UINT64 VAULT_ATTRIBUTE_RESTORE_IN_PLACE = 1;

// The command code, the payload length again, and the result the vault writes.
struct FW_PACKED VAULT_PARAMETER_HEADER {
  UINT32 Command;
  UINT32 PayloadLength;
  UINT64 Status;  // sent as all ones
};
static_assert(sizeof(VAULT_PARAMETER_HEADER) == 16);

struct FW_PACKED VAULT_SAVE_FIELDS {
  UINT64 Buffer;
  UINT64 Length;
};
struct FW_PACKED VAULT_UPDATE_FIELDS {
  UINT64 Offset;
  UINT64 Buffer;
  UINT64 Length;
};
struct FW_PACKED VAULT_RESTORE_FIELDS {
  UINT64 Buffer;  // 0 when the caller gives none
  UINT64 Length;  // sent: the caller's byte count; returned: what the vault left there
};
struct FW_PACKED VAULT_SET_ATTRIBUTES_FIELDS {
  UINT64 Attributes;
};

struct FW_PACKED VAULT_MESSAGE {
  EFI_GUID HeaderGuid;   // EFI_SMM_COMMUNICATE_HEADER
  UINT64 MessageLength;  // bytes from Parameter to the end of the command's fields
  VAULT_PARAMETER_HEADER Parameter;
  EFI_GUID EntryGuid;
  union FW_PACKED {
    VAULT_SAVE_FIELDS Save;
    VAULT_UPDATE_FIELDS Update;
    VAULT_RESTORE_FIELDS Restore;
    VAULT_SET_ATTRIBUTES_FIELDS SetAttributes;
  } Fields;
};
static_assert(FW_OFFSET_OF(VAULT_MESSAGE, MessageLength) == 16);
static_assert(FW_OFFSET_OF(VAULT_MESSAGE, Parameter.Command) == 24);
static_assert(FW_OFFSET_OF(VAULT_MESSAGE, Parameter.PayloadLength) == 28);
static_assert(FW_OFFSET_OF(VAULT_MESSAGE, Parameter.Status) == 32);
static_assert(FW_OFFSET_OF(VAULT_MESSAGE, EntryGuid) == 40);
static_assert(FW_OFFSET_OF(VAULT_MESSAGE, Fields.Save.Buffer) == 56);
static_assert(FW_OFFSET_OF(VAULT_MESSAGE, Fields.Save.Length) == 64);
static_assert(FW_OFFSET_OF(VAULT_MESSAGE, Fields.Update.Offset) == 56);
static_assert(FW_OFFSET_OF(VAULT_MESSAGE, Fields.Update.Buffer) == 64);
static_assert(FW_OFFSET_OF(VAULT_MESSAGE, Fields.Update.Length) == 72);
static_assert(FW_OFFSET_OF(VAULT_MESSAGE, Fields.Restore.Buffer) == 56);
static_assert(FW_OFFSET_OF(VAULT_MESSAGE, Fields.Restore.Length) == 64);
static_assert(FW_OFFSET_OF(VAULT_MESSAGE, Fields.SetAttributes.Attributes) == 56);
static_assert(sizeof(VAULT_MESSAGE) == 80);

inline constexpr UINT32 VAULT_PAYLOAD_OFFSET = FW_OFFSET_OF(VAULT_MESSAGE, Parameter);

// The payload (request record) of each command: parameter header, entry GUID and fields.
inline constexpr UINT32 VaultPayloadLength(UINT32 Command) {
  constexpr UINT32 common = sizeof(VAULT_PARAMETER_HEADER) + sizeof(EFI_GUID);
  switch (Command) {
    case VAULT_COMMAND_SAVE:
      return common + sizeof(VAULT_SAVE_FIELDS);
    case VAULT_COMMAND_UPDATE:
      return common + sizeof(VAULT_UPDATE_FIELDS);
    case VAULT_COMMAND_RESTORE:
      return common + sizeof(VAULT_RESTORE_FIELDS);
    case VAULT_COMMAND_SET_ATTRIBUTES:
      return common + sizeof(VAULT_SET_ATTRIBUTES_FIELDS);
    default:
      return 0;
  }
}
static_assert(VaultPayloadLength(VAULT_COMMAND_SAVE) == 48);
static_assert(VaultPayloadLength(VAULT_COMMAND_UPDATE) == 56);
static_assert(VaultPayloadLength(VAULT_COMMAND_RESTORE) == 48);
static_assert(VaultPayloadLength(VAULT_COMMAND_SET_ATTRIBUTES) == 40);
static_assert(VAULT_PAYLOAD_OFFSET + VaultPayloadLength(VAULT_COMMAND_UPDATE) == sizeof(VAULT_MESSAGE));
