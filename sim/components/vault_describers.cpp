#include "sim/components/vault_describers.h"

#include <cstdio>

#include "hostlib/guid_text.h"

namespace sim {

using hostlib::GuidText;

const char *VaultCommandName(uint32_t command) {
  const formats::VaultCommand *known = formats::FindVaultCommand(command);
  return known != nullptr ? known->name : "unknown";
}

std::string DescribeVaultFields(uint32_t command, const uint64_t *fields) {
  const formats::VaultCommand *known = formats::FindVaultCommand(command);
  if (known == nullptr) return "";
  std::string text;
  for (uint32_t i = 0; i < known->FieldCount(); ++i) {
    // Addresses and attribute bits in hex, byte counts and offsets in decimal.
    const formats::VaultField &field = known->fields[i];
    char one[48];
    std::snprintf(one, sizeof one,
                  field.kind == formats::VaultFieldKind::kCount ? "%s%s %llu" : "%s%s 0x%llx",
                  i == 0 ? "" : " ", field.name, static_cast<unsigned long long>(fields[i]));
    text += one;
  }
  return text;
}

std::string DescribeVaultMessage(const VaultMessageRecord &message) {
  char text[256];
  if (!message.decoded) {
    std::snprintf(text, sizeof text, "undecodable message of %llu bytes",
                  static_cast<unsigned long long>(message.size));
    return text;
  }
  char status[24] = "no answer";
  if (message.status)
    std::snprintf(status, sizeof status, "0x%llx", static_cast<unsigned long long>(*message.status));
  std::snprintf(text, sizeof text, "%s %s %s -> %s", VaultCommandName(message.command),
                GuidText(message.entry).c_str(), DescribeVaultFields(message.command, message.fields).c_str(),
                status);
  return text;
}

std::string DescribeVaultRestore(const VaultRestore &restore) {
  char text[160];
  std::snprintf(text, sizeof text, "%s %s: %llu bytes at 0x%llx",
                restore.restored ? "restored" : "not restored", GuidText(restore.guid).c_str(),
                static_cast<unsigned long long>(restore.bytes), static_cast<unsigned long long>(restore.at));
  return text;
}

}  // namespace sim
