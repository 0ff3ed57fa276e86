#include "tools/story_chipset.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hookdxe/script_mem_write_node.h"
#include "scriptstore/script_table.h"
#include "sim/components/register_access.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/port_policy.h"
#include "sim/formats/register_table.h"
#include "sim/formats/script_table.h"
#include "tools/story_chapters.h"

namespace story {

using hostlib::LowerHex;

namespace {

// The function address is read from board memory at the moment of the call, so whatever the slot
// holds then is what runs. It runs in normal CPU mode, not in SMM.
uint64_t CallSlot(sim::Board &board, uint64_t interface, uint32_t slot, const std::vector<uint64_t> &args) {
  const uint64_t function = board.memory().Read<uint64_t>(board::HookSlotAddress(interface, slot));
  return board.CallModule(function, args, sim::CpuMode::kNormal);
}

std::string Bytes(sim::Board &board, uint64_t address, uint64_t length) {
  return HexBytes(board.memory().Bytes(address, length), length);
}

// PORT_POLICY_RECORD's fields, by the names of its offsets: the per-port settings, the fixed
// fields, and the flag groups of both flag tables.
struct PolicyField {
  std::string name;
  // Both are in bytes, the offset counted from the start of the record.
  uint64_t offset, width;
};

std::vector<PolicyField> PolicyFields() {
  std::vector<PolicyField> fields;
  const std::pair<const char *, uint64_t> settings[] = {{"PortSettingA", board::kPortSettingA},
                                                        {"PortSettingB", board::kPortSettingB},
                                                        {"PortSettingC", board::kPortSettingC}};
  for (const auto &[name, offset] : settings) {
    for (uint32_t port = 0; port < board::kPortCount; ++port)
      fields.push_back({std::string(name) + "[" + std::to_string(port) + "]", offset + port, 1});
  }
  for (const board::PortPolicyFixedField &field : board::kPortPolicyFixedFields) {
    fields.push_back(
        {std::string(field.Width == 1 ? "fixed byte " : "fixed word ") + hostlib::Hex(field.Offset, 2),
         field.Offset, field.Width});
  }
  const std::pair<const char *, uint64_t> tables[] = {{"PortFlags1", board::kPortFlags1},
                                                      {"PortFlags2", board::kPortFlags2}};
  const std::pair<const char *, uint64_t> groups[] = {{"GroupC", board::kPortFlagGroupC},
                                                      {"GroupA", board::kPortFlagGroupA},
                                                      {"GroupB", board::kPortFlagGroupB}};
  for (const auto &[table, offset] : tables) {
    for (uint32_t port = 0; port < board::kPortCount; ++port) {
      for (const auto &[group, at] : groups) {
        fields.push_back({std::string(table) + "[" + std::to_string(port) + "]." + group,
                          board::PortFlagEntry(offset, port) + at, group[5] == 'C' ? 1u : 3u});
      }
    }
  }
  return fields;
}

void TellPortPolicy(sim::Board &board, Report &report, uint64_t interface) {
  report.Section("slot8", "Slot 8: port policy defaults");
  // The chipset component leaves every per-port setting to the board.
  const uint64_t record = board.AllocateBoardData(board::kPortPolicyRecordSize);
  uint8_t *bytes = board.memory().Bytes(record, board::kPortPolicyRecordSize);
  std::memset(bytes, board::kPortSettingUnset, board::kPortPolicyRecordSize);
  const std::vector<uint8_t> before(bytes, bytes + board::kPortPolicyRecordSize);
  const uint64_t token = board.GetPcd(board::kPlatformConfigToken);
  report.Fact(board::FindPcdToken(board::kPlatformConfigToken)->Name, LowerHex(token, 8), Num(token));
  const uint64_t status = CallSlot(board, interface, board::kPortPolicySlot, {record});
  report.Fact("status", LowerHex(status), Num(status));

  // What changed, field by field; a changed byte outside every named field is listed on its own.
  std::vector<bool> named(board::kPortPolicyRecordSize, false);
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
  for (uint64_t offset = 0; offset < board::kPortPolicyRecordSize; ++offset) {
    changed_bytes += before[offset] != bytes[offset];
    if (!named[offset]) tell("unnamed byte", offset, 1);
  }
  report.Fact("bytes changed", std::to_string(changed_bytes), Num(changed_bytes));
}

// Indexed by the call's kind, so the order must follow the values of the kinds in
// sim::RegisterAccessCall.
const char *const kCallKinds[] = {"address", "read", "write"};

std::string Describe(const sim::RegisterAccessCall &call) {
  return std::string(kCallKinds[call.kind]) + " group " + std::to_string(call.group) + " id " +
         LowerHex(call.register_id, 8) +
         (call.kind == sim::RegisterAccessCall::kAddress ? " byte " : " value ") +
         LowerHex(call.value, call.kind == sim::RegisterAccessCall::kAddress ? 2 : 8);
}

void TellRegisterTable(sim::Board &board, Report &report, uint64_t interface,
                       const board::RegisterTableSelector &table) {
  report.Section(RegisterTableChapterKey(table), std::string("Slot 9: register table, ") + table.Name);
  sim::RegisterAccess &access = board.register_access();
  access.calls.clear();
  const size_t first_access = board.log().Entries().size();
  const auto record_at = board.GetPcd(board::kScriptRecordToken);
  const uint32_t length_before =
      record_at == 0 ? 0 : board.memory().Read<board::ScriptTableRecord>(record_at).Length;

  const uint64_t status = CallSlot(board, interface, board::kRegisterTableSlot, {0, table.Selector, 0});
  report.Fact("status", LowerHex(status), Num(status));
  const size_t addressed = access.Count(sim::RegisterAccessCall::kAddress);
  const size_t written = access.Count(sim::RegisterAccessCall::kWrite);
  report.Fact("RegisterAddress calls", std::to_string(addressed), Num(addressed));
  report.Fact("registers written", std::to_string(written), Num(written));
  for (const auto &call : access.calls) {
    report.Item("chipset", Describe(call),
                Obj({{"kind", Str(kCallKinds[call.kind])},
                     {"group", Num(call.group)},
                     {"register", Num(call.register_id)},
                     {call.kind == sim::RegisterAccessCall::kAddress ? "byte" : "value", Num(call.value)}}));
  }
  const auto &log = board.log().Entries();
  for (size_t i = first_access; i < log.size(); ++i) ReportAccess(report, log[i]);

  if (board.GetPcd(board::kScriptRecordToken) == 0) return;
  const auto record = board.memory().Read<board::ScriptTableRecord>(board.GetPcd(board::kScriptRecordToken));
  constexpr uint32_t kHeader = sizeof(board::ScriptTableHeader);
  constexpr uint32_t kNode = sizeof(board::ScriptMemWriteNode);
  const uint32_t from = length_before < kHeader ? kHeader : length_before;
  const uint64_t appended = record.Length > from ? (record.Length - from) / kNode : 0;
  report.Fact("script nodes appended", std::to_string(appended), Num(appended));
  for (uint64_t at = record.Base + from; at + kNode <= record.Base + record.Length; at += kNode) {
    const auto node = board.memory().Read<board::ScriptMemWriteNode>(at);
    report.Item("node", Bytes(board, at, kNode),
                Obj({{"offset", Num(at - record.Base)},
                     {"address", Num(node.Address)},
                     {"value", Num(node.Value)},
                     {"bytes", Str(Bytes(board, at, kNode))}}));
  }
}

}  // namespace

void TellChipsetHooks(sim::Board &board, Report &report, uint64_t interface) {
  TellPortPolicy(board, report, interface);
  if (board.spec().register_access) sim::InstallRegisterAccess(board);
  for (const board::RegisterTableSelector &table : board::kRegisterTableSelectors)
    TellRegisterTable(board, report, interface, table);
}

}  // namespace story
