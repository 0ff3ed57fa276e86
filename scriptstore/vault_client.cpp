// Every operation checks its arguments, locates the communication protocol anew, fills the whole
// message in field order on its own stack and hands it over. Nothing is kept between calls.
#include "scriptstore/vault_client.h"

#include "drivercore/driver_tables.h"
#include "drivercore/locate_protocol.h"
#include "firmware/smm_communication.h"
#include "scriptstore/vault_message.h"

namespace {

EFI_STATUS LocateCommunication(EFI_SMM_COMMUNICATION_PROTOCOL **Communication) {
  return LocateProtocol(StartupTables, Communication);
}

// The part every message shares: communicate header, parameter header and entry GUID. Kept out
// of line, once for the four operations, with the payload length its caller knows as a constant
// (inlined into each operation it cost about 160 bytes of code).
__attribute__((noinline)) void FillCommonPart(VAULT_MESSAGE &Message, UINT32 Command, UINT32 PayloadLength,
                                              const EFI_GUID &Entry) {
  Message.HeaderGuid = VAULT_MESSAGE_GUID;
  Message.MessageLength = PayloadLength;
  Message.Parameter.Command = Command;
  Message.Parameter.PayloadLength = PayloadLength;
  Message.Parameter.Status = STATUS_NOT_ANSWERED;
  Message.EntryGuid = Entry;
}

// Hands the message over and answers the status the vault wrote into it.
EFI_STATUS Deliver(EFI_SMM_COMMUNICATION_PROTOCOL *Communication, VAULT_MESSAGE &Message) {
  UINTN size = VAULT_PAYLOAD_OFFSET + Message.Parameter.PayloadLength;
  Communication->Communicate(Communication, &Message, &size);
  return Message.Parameter.Status;
}

UINT64 AddressOf(const VOID *Pointer) { return UINT64(reinterpret_cast<UINTN>(Pointer)); }

}  // namespace

EFI_STATUS EFIAPI VaultSave(const EFI_GUID *Guid, const VOID *Buffer, UINT64 Length) {
  if (Guid == nullptr || Buffer == nullptr || Length == 0) return EFI_INVALID_PARAMETER;
  EFI_SMM_COMMUNICATION_PROTOCOL *communication;
  if (IsError(LocateCommunication(&communication))) return EFI_NOT_STARTED;
  VAULT_MESSAGE message;
  FillCommonPart(message, VAULT_COMMAND_SAVE, VaultPayloadLength(VAULT_COMMAND_SAVE), *Guid);
  message.Fields.Save.Buffer = AddressOf(Buffer);
  message.Fields.Save.Length = Length;
  return Deliver(communication, message);
}

EFI_STATUS EFIAPI VaultUpdate(const EFI_GUID *Guid, UINT64 Offset, const VOID *Buffer, UINT64 Length) {
  if (Guid == nullptr || Buffer == nullptr || Length == 0) return EFI_INVALID_PARAMETER;
  EFI_SMM_COMMUNICATION_PROTOCOL *communication;
  if (IsError(LocateCommunication(&communication))) return EFI_NOT_STARTED;
  VAULT_MESSAGE message;
  FillCommonPart(message, VAULT_COMMAND_UPDATE, VaultPayloadLength(VAULT_COMMAND_UPDATE), *Guid);
  message.Fields.Update.Offset = Offset;
  message.Fields.Update.Buffer = AddressOf(Buffer);
  message.Fields.Update.Length = Length;
  return Deliver(communication, message);
}

EFI_STATUS EFIAPI VaultRestore(const EFI_GUID *Guid, VOID *Buffer, UINT64 *Length) {
  if (Guid == nullptr || (Buffer == nullptr) != (Length == nullptr)) return EFI_INVALID_PARAMETER;
  EFI_SMM_COMMUNICATION_PROTOCOL *communication;
  if (IsError(LocateCommunication(&communication))) return EFI_NOT_STARTED;
  VAULT_MESSAGE message;
  FillCommonPart(message, VAULT_COMMAND_RESTORE, VaultPayloadLength(VAULT_COMMAND_RESTORE), *Guid);
  message.Fields.Restore.Buffer = AddressOf(Buffer);
  message.Fields.Restore.Length = Length != nullptr ? *Length : 0;
  const EFI_STATUS status = Deliver(communication, message);
  if (Length != nullptr) *Length = message.Fields.Restore.Length;
  return status;
}

EFI_STATUS EFIAPI VaultSetAttributes(const EFI_GUID *Guid, UINT64 Attributes) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SMM_COMMUNICATION_PROTOCOL *communication;
  if (IsError(LocateCommunication(&communication))) return EFI_NOT_STARTED;
  VAULT_MESSAGE message;
  FillCommonPart(message, VAULT_COMMAND_SET_ATTRIBUTES, VaultPayloadLength(VAULT_COMMAND_SET_ATTRIBUTES),
                 *Guid);
  message.Fields.SetAttributes.Attributes = Attributes;
  return Deliver(communication, message);
}
