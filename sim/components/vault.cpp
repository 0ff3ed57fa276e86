#include "sim/components/vault.h"

#include "firmware/smm_communication.h"
#include "firmware/status.h"
#include "hostlib/byte_reader.h"
#include "sim/core/service_table.h"
#include "sim/formats/guids.h"

namespace sim {

using hostlib::ByteReader;

namespace {

constexpr uint64_t kLargestMessage = 4096;
constexpr uint64_t kLargestEntry = 16 << 20;

}  // namespace

// A message from outside SMM may not make the vault, which runs in SMM, read or write SMRAM on
// its behalf: that would hand SMRAM's bytes out, or let outside code place bytes in it.
bool Vault::NamesSmramFromOutside(uint64_t buffer, uint64_t length) const {
  if (runner_.mode() == CpuMode::kSmm || length == 0) return false;
  // A range that wraps past 2^64 is refused as well: it names no memory the caller may hand over.
  return buffer + (length - 1) < buffer || memory_.OverlapsSmram(buffer, length);
}

// What Communicate may touch for its caller: the size variable and the message header (and, for a
// caller outside SMM, neither overlapping SMRAM). Checked before anything is read.
bool Vault::MessengerUsable(uint64_t address, uint64_t length) const {
  return memory_.Reachable(address, length) && !NamesSmramFromOutside(address, length);
}

uint64_t Vault::Communicate(Vault &vault, Addr, Addr buffer, Addr size) {
  PhysicalMemory &memory = vault.memory_;
  if (Raw(size) != 0 && !vault.MessengerUsable(Raw(size), sizeof(uint64_t))) return EFI_ACCESS_DENIED;
  if (Raw(buffer) != 0 && !vault.MessengerUsable(Raw(buffer), formats::kVaultCommunicateHeaderSize))
    return EFI_ACCESS_DENIED;
  // Without a size the header's own length says how much to read.
  uint64_t bytes = 0;
  if (Raw(size) != 0) {
    bytes = memory.Read<uint64_t>(Raw(size));
  } else if (Raw(buffer) != 0) {
    bytes = formats::kVaultCommunicateHeaderSize +
            memory.Read<uint64_t>(Raw(buffer) + offsetof(formats::VaultMessageHeader, MessageLength));
  }
  // The whole message, where the vault writes its Status, is the caller's to hand over too.
  if (Raw(buffer) != 0 && vault.NamesSmramFromOutside(Raw(buffer), bytes)) return EFI_ACCESS_DENIED;
  return vault.Receive(Raw(buffer), bytes);
}

void Vault::Install() {
  interface_ = dxe_.data().Allocate(sizeof(EFI_SMM_COMMUNICATION_PROTOCOL));
  ServiceTable(dxe_.services(), memory_, interface_, *this)
      .Bind<&Vault::Communicate>(offsetof(EFI_SMM_COMMUNICATION_PROTOCOL, Communicate), "Communicate");
  dxe_.InstallProtocol(0, formats::kSmmCommunicationProtocolGuid, interface_);
}

// The pointer goes into entries_, so it holds only until a Save adds an entry and the vector may
// move. GUIDs stay unique because Save adds an entry only when this lookup found none.
const VaultEntry *Vault::Find(const EFI_GUID &guid) const {
  for (const VaultEntry &entry : entries_) {
    if (GuidEquals(entry.guid, guid)) return &entry;
  }
  return nullptr;
}

VaultEntry *Vault::FindMutable(const EFI_GUID &guid) { return const_cast<VaultEntry *>(Find(guid)); }

uint64_t Vault::Receive(uint64_t buffer, uint64_t size) {
  PhysicalMemory &memory = memory_;
  VaultMessageRecord message{};
  message.size = size;
  message.address = buffer;
  // A buffer too short to carry a Status cannot be answered at all.
  if (buffer == 0 || size < formats::kVaultStatusOffset + 8 || size > kLargestMessage ||
      !memory.Reachable(buffer, size)) {
    messages_.push_back(message);
    return EFI_INVALID_PARAMETER;
  }
  const uint8_t *bytes = memory.Bytes(buffer, size);
  message.bytes.assign(bytes, bytes + size);

  ByteReader reader(message.bytes.data(), message.bytes.size());
  message.header_guid = *reader.Read<EFI_GUID>();
  message.message_length = *reader.Read<uint64_t>();
  message.command = *reader.Read<uint32_t>();
  message.payload_length = *reader.Read<uint32_t>();
  reader.Skip(8);  // Status, the vault's to write
  if (auto entry = reader.Read<EFI_GUID>()) message.entry = *entry;
  for (uint64_t &field : message.fields) field = reader.Read<uint64_t>().value_or(0);
  message.decoded = true;

  if (!GuidEquals(message.header_guid, formats::kVaultMessageGuid)) {
    messages_.push_back(message);
    return EFI_NOT_FOUND;  // no handler answers to that GUID
  }
  if (!silent_) {
    const uint64_t status = Execute(message, buffer);
    memory.Write<uint64_t>(buffer + formats::kVaultStatusOffset, status);
    message.status = status;
  }
  if (rewrite_) rewrite_(message, buffer);
  messages_.push_back(message);
  return EFI_SUCCESS;
}

uint64_t Vault::Execute(VaultMessageRecord &message, uint64_t buffer) {
  // Once SMM is locked, only SMM code may change or read the vault's entries: otherwise the
  // operating system could rewrite the working copy that a resume writes back and replays.
  if (runner_.mode() != CpuMode::kSmm && smm_.LocateProtocol(formats::kSmmReadyToLockProtocolGuid)) {
    return EFI_ACCESS_DENIED;
  }
  if (message.message_length != message.size - formats::kVaultCommunicateHeaderSize)
    return EFI_INVALID_PARAMETER;
  if (message.payload_length != message.message_length) return EFI_INVALID_PARAMETER;
  const formats::VaultCommand *command = formats::FindVaultCommand(message.command);
  if (command == nullptr) return EFI_UNSUPPORTED;
  if (message.payload_length != command->PayloadLength()) return EFI_INVALID_PARAMETER;
  const Handler handler = HandlerOf(message.command);
  if (handler == nullptr) return EFI_UNSUPPORTED;
  return (this->*handler)(message, buffer, FindMutable(message.entry));
}

Vault::Handler Vault::HandlerOf(uint32_t command) {
  static constexpr struct {
    uint32_t command;
    Handler handler;
  } kHandlers[] = {
      {formats::kVaultCommandSave, &Vault::Save},
      {formats::kVaultCommandUpdate, &Vault::Update},
      {formats::kVaultCommandRestore, &Vault::Restore},
      {formats::kVaultCommandSetAttributes, &Vault::SetAttributes},
  };
  for (const auto &known : kHandlers) {
    if (known.command == command) return known.handler;
  }
  return nullptr;
}

uint64_t Vault::Save(const VaultMessageRecord &message, uint64_t, VaultEntry *entry) {
  PhysicalMemory &memory = memory_;
  const uint64_t from = message.Field("buffer"), length = message.Field("length");
  if (length == 0) return EFI_INVALID_PARAMETER;
  if (length > kLargestEntry) return EFI_OUT_OF_RESOURCES;
  if (!memory.Reachable(from, length) || NamesSmramFromOutside(from, length)) return EFI_ACCESS_DENIED;
  if (entry == nullptr) entry = &entries_.emplace_back(VaultEntry{message.entry, {}, 0, 0});
  const uint8_t *bytes = memory.Bytes(from, length);
  entry->bytes.assign(bytes, bytes + length);
  entry->saved_from = from;  // the attributes stay
  return EFI_SUCCESS;
}

uint64_t Vault::Update(const VaultMessageRecord &message, uint64_t, VaultEntry *entry) {
  PhysicalMemory &memory = memory_;
  const uint64_t offset = message.Field("offset"), from = message.Field("buffer"),
                 length = message.Field("length");
  if (entry == nullptr) return EFI_NOT_FOUND;
  if (length == 0 || offset > entry->bytes.size() || length > entry->bytes.size() - offset) {
    return EFI_INVALID_PARAMETER;
  }
  if (!memory.Reachable(from, length) || NamesSmramFromOutside(from, length)) return EFI_ACCESS_DENIED;
  std::memcpy(entry->bytes.data() + offset, memory.Bytes(from, length), length);
  return EFI_SUCCESS;
}

uint64_t Vault::Restore(const VaultMessageRecord &message, uint64_t buffer, VaultEntry *entry) {
  PhysicalMemory &memory = memory_;
  const formats::VaultCommand &restore = *formats::FindVaultCommand(formats::kVaultCommandRestore);
  const uint64_t to = message.Field("buffer"), length = message.Field("length");
  if (entry == nullptr) return EFI_NOT_FOUND;
  if (to == 0 && length != 0) return EFI_INVALID_PARAMETER;
  const uint64_t needed = entry->bytes.size();
  // The length field comes back as the length the entry needs, whatever the outcome.
  memory.Write<uint64_t>(buffer + formats::VaultCommand::FieldOffset(restore.FieldIndex("length")), needed);
  if (length < needed) return EFI_BUFFER_TOO_SMALL;
  if (!memory.Reachable(to, needed) || NamesSmramFromOutside(to, needed)) return EFI_ACCESS_DENIED;
  std::memcpy(memory.Bytes(to, needed), entry->bytes.data(), needed);
  return EFI_SUCCESS;
}

uint64_t Vault::SetAttributes(const VaultMessageRecord &message, uint64_t, VaultEntry *entry) {
  if (entry == nullptr) return EFI_NOT_FOUND;
  entry->attributes = message.Field("attributes");
  return EFI_SUCCESS;
}

std::vector<VaultRestore> Vault::RestoreInPlace(PhysicalMemory &memory) const {
  std::vector<VaultRestore> restores;
  for (const VaultEntry &entry : entries_) {
    if ((entry.attributes & formats::kVaultAttributeRestoreInPlace) == 0) continue;
    const uint64_t length = entry.bytes.size();
    // Only board RAM outside SMRAM survives a resume and may be written back: an entry that
    // shares a single byte with SMRAM is left out whole.
    const bool writable =
        memory.Contains(entry.saved_from, length) && !memory.OverlapsSmram(entry.saved_from, length);
    if (writable) std::memcpy(memory.Bytes(entry.saved_from, length), entry.bytes.data(), length);
    restores.push_back({entry.guid, length, entry.saved_from, writable});
  }
  return restores;
}

uint64_t VaultMessageRecord::Field(const char *name) const {
  const formats::VaultCommand *known = formats::FindVaultCommand(command);
  if (known == nullptr) return 0;
  const uint32_t index = known->FieldIndex(name);
  return index < known->FieldCount() ? fields[index] : 0;
}

}  // namespace sim
