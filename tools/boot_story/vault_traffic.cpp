/*
 * Turns the vault's message log into report items. TellVaultTraffic walks the log from a starting
 * index and pairs each message's text with the JSON from VaultMessageJson, which labels the entry
 * through EntryName.
 */
#include "tools/boot_story/vault_traffic.h"

#include <string>

#include "hostlib/guid_text.h"
#include "sim/components/vault_describers.h"
#include "sim/formats/guids.h"
#include "sim/formats/vault_message.h"

namespace story {

namespace {

Json VaultMessageJson(const sim::VaultMessageRecord &message, size_t index) {
  Json json =
      Obj({{"index", Num(index)}, {"size", Num(message.size)}, {"decoded", Json::Bool(message.decoded)}});
  // Without decoding, the command, entry and fields have no meaning, so only the index and size
  // are told.
  if (!message.decoded) return json;
  json.Set("command", Str(sim::VaultCommandName(message.command)));
  json.Set("entry", Str(hostlib::GuidText(message.entry)));
  json.Set("entry_name", Str(EntryName(message.entry)));
  // The command's description supplies the member names: its field i describes the message's field
  // i. A command with no description still gets its name, entry and status.
  if (const formats::VaultCommand *command = formats::FindVaultCommand(message.command)) {
    for (uint32_t i = 0; i < command->FieldCount(); ++i) {
      const formats::VaultField &field = command->fields[i];
      json.Set(field.name, field.IsBuffer() ? AddressJson(message.fields[i]) : Num(message.fields[i]));
    }
  }
  json.Set("status", message.status ? Num(*message.status) : Json());
  return json;
}

}  // namespace

const char *EntryName(const EFI_GUID &guid) {
  if (GuidEquals(guid, formats::kScriptDataGuid)) return "SCRIPT_DATA_GUID";
  if (GuidEquals(guid, formats::kScriptLockCopyGuid)) return "SCRIPT_LOCK_COPY_GUID";
  if (GuidEquals(guid, formats::kScriptBaseGuid)) return "SCRIPT_BASE_GUID";
  return "entry";
}

void TellVaultTraffic(sim::Board &board, Report &report, size_t from) {
  const auto &messages = board.vault().Messages();
  // `from` must not exceed the log's size, because the subtraction is unsigned. With 5 messages
  // and `from` 3 the count is 2, and the items keep their log indexes, 3 and 4.
  report.Fact("vault messages", std::to_string(messages.size() - from), Num(messages.size() - from));
  for (size_t i = from; i < messages.size(); ++i) {
    report.Item("vault message", std::to_string(i) + ": " + sim::DescribeVaultMessage(messages[i]),
                VaultMessageJson(messages[i], i));
  }
}

}  // namespace story
