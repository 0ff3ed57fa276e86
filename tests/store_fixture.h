// What the script store's tests share: loaded copies of the driver with the store's routines and
// variables resolved, and a writer that appends memory-write nodes the way the register walker does.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "firmware/status.h"
#include "hostlib/guid_text.h"
#include "scriptstore/script_table.h"
#include "scriptstore/script_vault_entries.h"
#include "sim/components/vault_describers.h"
#include "sim/formats/guids.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "sim/formats/vault_message.h"
#include "tests/board_fixture.h"
#include "tests/table_bytes.h"

namespace board_test {

// The store of one loaded copy: its routines and variables by address.
struct StoreCopy {
  sim::LoadedModule module{};  // a copy: the board's list of modules moves as it grows
  uint64_t reserve = 0, sync = 0, close = 0;
  uint64_t active_record = 0, vault_copy_length = 0, smm_record = 0;
};

class StoreTest : public BoardTest {
 protected:
  // Starts a copy in `mode` and resolves its store; false (the test then returns) when the image
  // folded one of them.
  bool StartCopy(sim::CpuMode mode, StoreCopy &copy) {
    copy.module = StartHookDxe(mode);
    const std::pair<const char *, uint64_t *> names[] = {
        {"ScriptReserveEntry", &copy.reserve},
        {"ScriptSyncEntry", &copy.sync},
        {"ScriptCloseTable", &copy.close},
        {"ActiveRecord", &copy.active_record},
        {"VaultCopyLength", &copy.vault_copy_length},
        {"SmmRecord", &copy.smm_record},
    };
    for (const auto &[name, address] : names) {
      *address = RequireSymbol(copy.module, name);
      if (*address == 0) return false;
    }
    return true;
  }

  // Passes both lock points and checks that the SMM copy took the store over, with a table when
  // `with_table`. A step that did not happen fails the test with its reason: a quiet false would
  // turn every check behind it into a no-op.
  bool LockAndTakeOver(bool with_table = true) {
    ReachDxeSmmReadyToLock();
    ReachSmmReadyToLock();
    if (board().GetPcd(formats::kSmmScriptRecordToken) == 0) {
      ADD_FAILURE() << "no SMM record after the SMM ready-to-lock point";
      return false;
    }
    const formats::ScriptTableRecord smm = SmmRecord();
    if (!smm.Frozen || !smm.SmmOwned) {
      ADD_FAILURE() << "the SMM record was not taken over: Frozen " << int(smm.Frozen) << ", SmmOwned "
                    << int(smm.SmmOwned);
      return false;
    }
    if (with_table && smm.Base == 0) {
      ADD_FAILURE() << "the SMM record holds no table after the take-over";
      return false;
    }
    return true;
  }

  uint64_t Reserve(const StoreCopy &copy, uint8_t size) {
    return board().CallModule(copy.reserve, {size}, copy.module.mode);
  }
  void Sync(const StoreCopy &copy, uint64_t node) { board().CallModule(copy.sync, {node}, copy.module.mode); }

  // A memory-write node: reserve, fill, then sync, as the register walker does. Returns the room.
  uint64_t AppendMemWrite(const StoreCopy &copy, uint32_t address, uint32_t value) {
    const uint64_t room = Reserve(copy, kNodeSize);
    if (room == 0) return 0;
    Write(room, formats::ScriptMemWrite32(address, value));
    Sync(copy, room);
    return room;
  }

  // A driver outside SMM between the lock points saves `length` bytes from `buffer` under `guid`
  // (the vault serves it then); answers the vault's status.
  uint64_t SaveAsDriver(const EFI_GUID &guid, uint64_t buffer, uint64_t length) {
    const uint32_t payload =
        uint32_t(formats::kVaultFieldsOffset - formats::kVaultCommunicateHeaderSize + 16);
    const uint64_t message = Scratch(formats::kVaultLargestMessage);
    Write(message,
          formats::VaultMessageHeader{formats::kVaultMessageGuid, payload, formats::kVaultCommandSave,
                                      payload, formats::kVaultNotAnswered, guid});
    Write<uint64_t>(message + formats::kVaultFieldsOffset, buffer);
    Write<uint64_t>(message + formats::kVaultFieldsOffset + 8, length);
    const uint64_t size = Scratch(8);
    Write<uint64_t>(size, formats::kVaultFieldsOffset + 16);
    const uint64_t communication = board().LocateProtocol(formats::kSmmCommunicationProtocolGuid).value_or(0);
    CallService("Communicate", {communication, message, size});
    return Read<uint64_t>(message + formats::kVaultStatusOffset);
  }

  uint64_t ActiveRecordOf(const StoreCopy &copy) { return Read<uint64_t>(copy.active_record); }
  uint64_t SmmRecordOf(const StoreCopy &copy) { return Read<uint64_t>(copy.smm_record); }
  uint64_t VaultCopyLengthOf(const StoreCopy &copy) { return Read<uint64_t>(copy.vault_copy_length); }

  uint64_t SharedRecordAddress() { return board().GetPcd(formats::kScriptRecordToken); }
  formats::ScriptTableRecord SharedRecord() {
    return Read<formats::ScriptTableRecord>(SharedRecordAddress());
  }
  formats::ScriptTableRecord SmmRecord() {
    return Read<formats::ScriptTableRecord>(board().GetPcd(formats::kSmmScriptRecordToken));
  }

  // The vault's messages from index `from` on, one line each, for readable comparisons.
  std::vector<std::string> VaultTraffic(size_t from = 0, size_t to = SIZE_MAX) {
    std::vector<std::string> lines;
    const auto &messages = vault().Messages();
    for (size_t i = from; i < messages.size() && i < to; ++i)
      lines.push_back(sim::DescribeVaultMessage(messages[i]));
    return lines;
  }
  std::vector<uint8_t> VaultBytes(const EFI_GUID &guid) {
    const sim::VaultEntry *entry = vault().Find(guid);
    return entry ? entry->bytes : std::vector<uint8_t>{};
  }
};

// Expected vault lines, in the form DescribeVaultMessage prints them: the command's fields in
// message order.
// The ways an SMM copy is left without an SMRAM map: no EFI_SMM_ACCESS2_PROTOCOL, or a
// GetCapabilities that fails.
struct NoSmramMap {
  const char *name;
  std::function<void(sim::Board &)> remove_map;
};
inline const std::vector<NoSmramMap> &WaysToHaveNoSmramMap() {
  static const std::vector<NoSmramMap> ways = {
      {"no protocol", [](sim::Board &b) { b.RemoveProtocol(formats::kSmmAccess2ProtocolGuid); }},
      {"GetCapabilities fails", [](sim::Board &b) { b.FailService("GetCapabilities", EFI_NOT_FOUND); }},
      {"map too small", [](sim::Board &b) { b.FailService("GetCapabilities", EFI_BUFFER_TOO_SMALL); }},
  };
  return ways;
}

inline std::string VaultLine(uint32_t command, const EFI_GUID &guid, std::vector<uint64_t> fields,
                             uint64_t status = 0) {
  fields.resize(formats::kVaultMaxFields);
  char text[40];
  std::snprintf(text, sizeof text, " -> 0x%llx", static_cast<unsigned long long>(status));
  return std::string(sim::VaultCommandName(command)) + " " + hostlib::GuidText(guid) + " " +
         sim::DescribeVaultFields(command, fields.data()) + text;
}
inline std::string SaveLine(const EFI_GUID &guid, uint64_t buffer, uint64_t length, uint64_t status = 0) {
  return VaultLine(formats::kVaultCommandSave, guid, {buffer, length}, status);
}
inline std::string UpdateLine(const EFI_GUID &guid, uint64_t offset, uint64_t buffer, uint64_t length,
                              uint64_t status = 0) {
  return VaultLine(formats::kVaultCommandUpdate, guid, {offset, buffer, length}, status);
}
inline std::string SetAttributesLine(const EFI_GUID &guid, uint64_t attributes, uint64_t status = 0) {
  return VaultLine(formats::kVaultCommandSetAttributes, guid, {attributes}, status);
}

}  // namespace board_test
