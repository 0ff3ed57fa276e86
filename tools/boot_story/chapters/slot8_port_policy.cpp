// Slot 8's chapter: the chipset component's port policy defaults on a record the board leaves
// unset, and what they changed, by the names of the record's fields.
#include <cstring>
#include <string>
#include <vector>

#include "sim/formats/pcd_tokens.h"
#include "sim/formats/port_policy.h"
#include "tools/boot_story/chapters/chapters.h"
#include "tools/boot_story/slot_calls.h"

namespace story {

using hostlib::LowerHex;

namespace {

// PORT_POLICY_RECORD's fields, by the names of its offsets: the per-port settings, the fixed
// fields, and the flag groups of both flag tables.
struct PolicyField {
  std::string name;
  uint64_t offset, width;
};

std::vector<PolicyField> PolicyFields() {
  std::vector<PolicyField> fields;
  const std::pair<const char *, uint64_t> settings[] = {{"PortSettingA", formats::kPortSettingA},
                                                        {"PortSettingB", formats::kPortSettingB},
                                                        {"PortSettingC", formats::kPortSettingC}};
  for (const auto &[name, offset] : settings) {
    for (uint32_t port = 0; port < formats::kPortCount; ++port)
      fields.push_back({std::string(name) + "[" + std::to_string(port) + "]", offset + port, 1});
  }
  for (const formats::PortPolicyFixedField &field : formats::kPortPolicyFixedFields) {
    fields.push_back(
        {std::string(field.Width == 1 ? "fixed byte " : "fixed word ") + hostlib::Hex(field.Offset, 2),
         field.Offset, field.Width});
  }
  const std::pair<const char *, uint64_t> tables[] = {{"PortFlags1", formats::kPortFlags1},
                                                      {"PortFlags2", formats::kPortFlags2}};
  const std::pair<const char *, uint64_t> groups[] = {{"GroupC", formats::kPortFlagGroupC},
                                                      {"GroupA", formats::kPortFlagGroupA},
                                                      {"GroupB", formats::kPortFlagGroupB}};
  for (const auto &[table, offset] : tables) {
    for (uint32_t port = 0; port < formats::kPortCount; ++port) {
      for (const auto &[group, at] : groups) {
        fields.push_back({std::string(table) + "[" + std::to_string(port) + "]." + group,
                          formats::PortFlagEntry(offset, port) + at, group[5] == 'C' ? 1u : 3u});
      }
    }
  }
  return fields;
}

}  // namespace

void TellPortPolicy(sim::Board &board, Report &report, uint64_t interface) {
  report.Section("slot8", "Slot 8: port policy defaults");
  // The chipset component leaves every per-port setting to the board.
  const uint64_t record = board.AllocateBoardData(formats::kPortPolicyRecordSize);
  uint8_t *bytes = board.memory().Bytes(record, formats::kPortPolicyRecordSize);
  std::memset(bytes, formats::kPortSettingUnset, formats::kPortPolicyRecordSize);
  const std::vector<uint8_t> before(bytes, bytes + formats::kPortPolicyRecordSize);
  const uint64_t token = board.GetPcd(formats::kPlatformConfigToken);
  report.Fact(formats::FindPcdToken(formats::kPlatformConfigToken)->Name, LowerHex(token, 8), Num(token));
  const uint64_t status = CallHookSlot(board, interface, formats::kPortPolicySlot, {record});
  report.Fact("status", LowerHex(status), Num(status));

  // What changed, field by field; a changed byte outside every named field is listed on its own.
  std::vector<bool> named(formats::kPortPolicyRecordSize, false);
  size_t changed_bytes = 0;
  auto tell = [&](const std::string &name, uint64_t offset, uint64_t width) {
    if (std::memcmp(before.data() + offset, bytes + offset, width) == 0) return;
    report.Item("changed",
                name + " (" + hostlib::Hex(offset, 3) + "): " + HexBytes(before.data() + offset, width) +
                    " -> " + HexBytes(bytes + offset, width),
                Obj({{"field", Str(name)},
                     {"offset", Num(offset)},
                     {"before", Str(HexBytes(before.data() + offset, width))},
                     {"after", Str(HexBytes(bytes + offset, width))}}));
  };
  for (const PolicyField &field : PolicyFields()) {
    tell(field.name, field.offset, field.width);
    for (uint64_t i = 0; i < field.width; ++i) named[field.offset + i] = true;
  }
  for (uint64_t offset = 0; offset < formats::kPortPolicyRecordSize; ++offset) {
    changed_bytes += before[offset] != bytes[offset];
    if (!named[offset]) tell("unnamed byte", offset, 1);
  }
  report.Fact("bytes changed", std::to_string(changed_bytes), Num(changed_bytes));
}

}  // namespace story
