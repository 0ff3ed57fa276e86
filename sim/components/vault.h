// The substitute SMM vault behind EFI_SMM_COMMUNICATION_PROTOCOL. It is a peer of the modules: it
// reads the message bytes it is handed with a bounds-checked reader, refuses anything malformed
// through the message's Status, keeps byte copies by GUID with their attributes, and logs every
// message it receives so that tests can check the traffic byte by byte.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "firmware/guid.h"
#include "sim/core/backend.h"
#include "sim/core/module_runner.h"
#include "sim/core/physical_memory.h"
#include "sim/formats/vault_message.h"
#include "sim/services/dxe_core.h"
#include "sim/services/smm_foundation.h"

namespace sim {

struct VaultEntry {
  EFI_GUID guid;
  std::vector<uint8_t> bytes;
  uint64_t saved_from;  // where the last save read the bytes
  uint64_t attributes;
};

// A restore-in-place entry as the resume path found it: written back where it was saved from, or
// left out whole.
struct VaultRestore {
  EFI_GUID guid;
  uint64_t bytes;
  uint64_t at;  // where it was saved from
  bool restored;
};

// One message as the vault received it.
struct VaultMessageRecord {
  std::vector<uint8_t> bytes;  // the buffer as handed over, before the vault answered
  uint64_t size;               // the size handed to Communicate
  uint64_t address;            // where the message lay (on the caller's stack for the modules)
  bool decoded;                // the fields below were read
  EFI_GUID header_guid;
  uint64_t message_length;
  uint32_t command;
  uint32_t payload_length;
  EFI_GUID entry;
  uint64_t fields[formats::kVaultMaxFields];  // the fields in message order (0 past the message)
  std::optional<uint64_t> status;             // what the vault wrote, nothing when it wrote nothing

  // The named field of the message's command, 0 when the command has no field of that name.
  uint64_t Field(const char *name) const;
};

class Vault {
 public:
  // Its interface lies in the DXE core's memory and is installed in its database; the messages
  // and the buffers they name lie in `memory`; `runner` gives the caller's mode, and `smm` tells
  // whether SMM is locked.
  Vault(DxeCore &dxe, PhysicalMemory &memory, const ModuleRunner &runner, const SmmFoundation &smm)
      : dxe_(dxe), memory_(memory), runner_(runner), smm_(smm) {}

  // Installs EFI_SMM_COMMUNICATION_PROTOCOL in the DXE protocol database.
  void Install();
  uint64_t interface() const { return interface_; }

  // A silent vault receives messages but never answers them.
  void set_silent(bool silent) { silent_ = silent; }
  // A hostile vault, for fuzzing its clients: after the vault has handled (or, silent, left) each
  // message addressed to it, `rewrite` may change the message and the buffers it names as a vault
  // that answers whatever it likes would. Empty: the vault answers as itself.
  using Rewrite = std::function<void(const VaultMessageRecord &message, uint64_t buffer)>;
  void set_rewrite(Rewrite rewrite) { rewrite_ = std::move(rewrite); }

  const std::vector<VaultEntry> &Entries() const { return entries_; }
  const VaultEntry *Find(const EFI_GUID &guid) const;
  const std::vector<VaultMessageRecord> &Messages() const { return messages_; }
  void ClearMessages() { messages_.clear(); }

  // The resume path: writes every restore-in-place entry back where it was saved from, and says
  // for each, in order, whether it did.
  std::vector<VaultRestore> RestoreInPlace(PhysicalMemory &memory) const;

  // Communicate: handles the message at `buffer` of `size` bytes; the result is Communicate's own.
  uint64_t Receive(uint64_t buffer, uint64_t size);

 private:
  // The protocol's one member, bound to this vault.
  static uint64_t Communicate(Vault &vault, Addr, Addr buffer, Addr size);
  // A message from outside SMM may not make the vault read or write SMRAM on its behalf.
  bool NamesSmramFromOutside(uint64_t buffer, uint64_t length) const;
  // What Communicate may touch for its caller, checked before anything is read.
  bool MessengerUsable(uint64_t address, uint64_t length) const;
  VaultEntry *FindMutable(const EFI_GUID &guid);
  uint64_t Execute(VaultMessageRecord &message, uint64_t buffer);
  // What each command does, once its message passed the checks every command shares.
  using Handler = uint64_t (Vault::*)(const VaultMessageRecord &, uint64_t buffer, VaultEntry *);
  uint64_t Save(const VaultMessageRecord &message, uint64_t buffer, VaultEntry *entry);
  uint64_t Update(const VaultMessageRecord &message, uint64_t buffer, VaultEntry *entry);
  uint64_t Restore(const VaultMessageRecord &message, uint64_t buffer, VaultEntry *entry);
  uint64_t SetAttributes(const VaultMessageRecord &message, uint64_t buffer, VaultEntry *entry);
  static Handler HandlerOf(uint32_t command);

  DxeCore &dxe_;
  PhysicalMemory &memory_;
  const ModuleRunner &runner_;
  const SmmFoundation &smm_;
  uint64_t interface_ = 0;
  bool silent_ = false;
  Rewrite rewrite_;
  std::vector<VaultEntry> entries_;
  std::vector<VaultMessageRecord> messages_;
};

}  // namespace sim
