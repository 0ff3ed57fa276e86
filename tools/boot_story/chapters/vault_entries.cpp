// The vault entries' chapter: what the vault keeps for the store, each entry with its head, drawn
// in the vault's own store.
#include <cstddef>
#include <string>

#include "hostlib/guid_text.h"
#include "sim/formats/guids.h"
#include "tools/boot_story/chapters/chapters.h"
#include "tools/boot_story/memory_map.h"
#include "tools/boot_story/vault_traffic.h"

namespace story {

using hostlib::LowerHex;

void TellVaultEntries(sim::Board &board, Report &report) {
  report.Section("vault_entries", "Vault entries");
  uint64_t kept = 0;
  for (const sim::VaultEntry &entry : board.vault().Entries()) {
    const size_t head = entry.bytes.size() < 16 ? entry.bytes.size() : 16;
    report.Item("entry",
                std::string(EntryName(entry.guid)) + " " + hostlib::GuidText(entry.guid) + ", " +
                    std::to_string(entry.bytes.size()) + " bytes from " + LowerHex(entry.saved_from) +
                    ", attributes " + LowerHex(entry.attributes),
                Obj({{"name", Str(EntryName(entry.guid))},
                     {"guid", Str(hostlib::GuidText(entry.guid))},
                     {"bytes", Num(entry.bytes.size())},
                     {"saved_from", AddressJson(entry.saved_from)},
                     {"attributes", Num(entry.attributes)},
                     // SCRIPT_BASE_GUID's bytes are the table's address.
                     {"head", GuidEquals(entry.guid, formats::kScriptBaseGuid)
                                  ? Str(HexBytes(entry.bytes.data(), head)).Volatile()
                                  : Str(HexBytes(entry.bytes.data(), head))},
                     {"contents", Str(HexBytes(entry.bytes.data(), entry.bytes.size())).Volatile()}}),
                {HexBytes(entry.bytes.data(), head) + (entry.bytes.size() > 16 ? " ..." : "")});
    // The vault keeps its entries in its own store: drawn one after another from 0.
    MapBlock(report, Report::BlockKind::kVaultEntry, std::string("vault entry ") + EntryName(entry.guid),
             kept, entry.bytes.size(), "vault");
    kept += entry.bytes.size();
  }
}

}  // namespace story
