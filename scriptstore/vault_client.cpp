// Every operation checks its arguments, fills its command's fields in a message on its own stack,
// and Send locates the communication protocol anew, fills the rest and hands the message over.
// Nothing is kept between calls.
#include "scriptstore/vault_client.h"

#include "drivercore/driver_tables.h"
#include "drivercore/locate_protocol.h"
#include "firmware/smm_communication.h"
#include "scriptstore/vault_message.h"

namespace {

// Locates the communication protocol anew, fills the part every message shares (communicate
// header, parameter header and entry GUID) around the command's fields the caller filled, and
// hands the message over; false, with nothing sent, without the protocol. The vault's status is
// then in the message, EFI_NOT_STARTED when nothing was sent, so that every operation answers
// the message's status. The payload length is the caller's constant. Once for the four
// operations, which fill only their own fields (rather than each doing all of it). The entry GUID
// comes first, where each operation receives its GUID, and the length is as wide as the message's
// length field, so that the arguments need few register moves.
__attribute__((noinline)) bool Send(const EFI_GUID &Entry, UINT32 Command, UINTN PayloadLength,
                                    VAULT_MESSAGE &Message) {
  Message.Parameter.Status = EFI_NOT_STARTED;
  EFI_SMM_COMMUNICATION_PROTOCOL *communication;
  if (IsError(LocateProtocol(StartupTables, &communication))) return false;
  Message.HeaderGuid = VAULT_MESSAGE_GUID;
  Message.MessageLength = PayloadLength;
  Message.Parameter.Command = Command;
  Message.Parameter.PayloadLength = UINT32(PayloadLength);
  Message.Parameter.Status = STATUS_NOT_ANSWERED;
  Message.EntryGuid = Entry;
  UINTN size = VAULT_PAYLOAD_OFFSET + PayloadLength;
  communication->Communicate(communication, &Message, &size);
  return true;
}

UINT64 AddressOf(const VOID *Pointer) { return UINT64(reinterpret_cast<UINTN>(Pointer)); }

}  // namespace

EFI_STATUS EFIAPI VaultSave(const EFI_GUID *Guid, const VOID *Buffer, UINT64 Length) {
  if (Guid == nullptr || Buffer == nullptr || Length == 0) return EFI_INVALID_PARAMETER;
  VAULT_MESSAGE message;
  message.Fields.Save.Buffer = AddressOf(Buffer);
  message.Fields.Save.Length = Length;
  Send(*Guid, VAULT_COMMAND_SAVE, VaultPayloadLength(VAULT_COMMAND_SAVE), message);
  return message.Parameter.Status;
}

EFI_STATUS EFIAPI VaultUpdate(const EFI_GUID *Guid, UINT64 Offset, const VOID *Buffer, UINT64 Length) {
  if (Guid == nullptr || Buffer == nullptr || Length == 0) return EFI_INVALID_PARAMETER;
  VAULT_MESSAGE message;
  message.Fields.Update.Offset = Offset;
  message.Fields.Update.Buffer = AddressOf(Buffer);
  message.Fields.Update.Length = Length;
  Send(*Guid, VAULT_COMMAND_UPDATE, VaultPayloadLength(VAULT_COMMAND_UPDATE), message);
  return message.Parameter.Status;
}

EFI_STATUS EFIAPI VaultRestore(const EFI_GUID *Guid, VOID *Buffer, UINT64 *Length) {
  if (Guid == nullptr || (Buffer == nullptr) != (Length == nullptr)) return EFI_INVALID_PARAMETER;
  VAULT_MESSAGE message;
  message.Fields.Restore.Buffer = AddressOf(Buffer);
  message.Fields.Restore.Length = Length != nullptr ? *Length : 0;
  if (Send(*Guid, VAULT_COMMAND_RESTORE, VaultPayloadLength(VAULT_COMMAND_RESTORE), message) &&
      Length != nullptr)
    *Length = message.Fields.Restore.Length;
  return message.Parameter.Status;
}

EFI_STATUS EFIAPI VaultSetAttributes(const EFI_GUID *Guid, UINT64 Attributes) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  VAULT_MESSAGE message;
  message.Fields.SetAttributes.Attributes = Attributes;
  Send(*Guid, VAULT_COMMAND_SET_ATTRIBUTES, VaultPayloadLength(VAULT_COMMAND_SET_ATTRIBUTES), message);
  return message.Parameter.Status;
}
