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
#include "sim/formats/script_table.h"

namespace story {

namespace {

uint64_t CallSlot(sim::Board &board, uint64_t interface, uint32_t slot, const std::vector<uint64_t> &args) {
  const uint64_t function = board.memory().Read<uint64_t>(board::HookSlotAddress(interface, slot));
  return board.CallModule(function, args, sim::CpuMode::kNormal);
}

// A record offset as the report names it: "0x0B", "0x248".
std::string Offset(uint64_t offset, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(offset));
  return text;
}

std::string Bytes(sim::Board &board, uint64_t address, uint64_t length) {
  return HexBytes(board.memory().Bytes(address, length), length);
}

void TellPortPolicy(sim::Board &board, Report &report, uint64_t interface) {
  report.Section("Slot 8: port policy defaults");
  // The chipset component leaves every per-port setting to the board.
  const uint64_t record = board.AllocateBoardData(board::kPortPolicyRecordSize);
  std::memset(board.memory().Bytes(record, board::kPortPolicyRecordSize), board::kPortSettingUnset,
              board::kPortPolicyRecordSize);
  report.Fact("PlatformConfigToken", Hex(board.GetPcd(board::kPlatformConfigToken), 8));
  report.Fact("status", Hex(CallSlot(board, interface, board::kPortPolicySlot, {record})));
  const std::pair<const char *, uint64_t> settings[] = {{"PortSettingA", board::kPortSettingA},
                                                        {"PortSettingB", board::kPortSettingB},
                                                        {"PortSettingC", board::kPortSettingC}};
  for (const auto &[name, offset] : settings) {
    report.Fact(std::string(name) + " (" + Offset(offset, 3) + ")",
                Bytes(board, record + offset, board::kPortCount));
  }
  // The fixed fields, bytes then words, as the table lists them.
  std::string bytes_name = "fixed bytes", bytes, words_name = "fixed words", words;
  for (const board::PortPolicyFixedField &field : board::kPortPolicyFixedFields) {
    std::string &name = field.Width == 1 ? bytes_name : words_name;
    std::string &values = field.Width == 1 ? bytes : words;
    name += " " + Offset(field.Offset, 2);
    const char *separator = values.empty() ? "" : field.Width == 1 ? " " : " | ";
    values += separator + Bytes(board, record + field.Offset, field.Width);
  }
  report.Fact(bytes_name, bytes);
  report.Fact(words_name, words);
  for (uint32_t port = 0; port < board::kPortCount; ++port) {
    const std::string p = std::to_string(port);
    report.Fact("PortFlags1, port " + p, Bytes(board, board::PortFlagEntry(record + board::kPortFlags1, port),
                                               board::kPortFlagEntrySize));
    report.Fact("PortFlags2, port " + p, Bytes(board, board::PortFlagEntry(record + board::kPortFlags2, port),
                                               board::kPortFlagEntrySize));
  }
}

std::string Describe(const sim::RegisterAccessCall &call) {
  static const char *const kKinds[] = {"address", "read", "write"};
  return std::string(kKinds[call.kind]) + " group " + std::to_string(call.group) + " id " +
         Hex(call.register_id, 8) + (call.kind == sim::RegisterAccessCall::kAddress ? " byte " : " value ") +
         Hex(call.value, call.kind == sim::RegisterAccessCall::kAddress ? 2 : 8);
}

void TellRegisterTable(sim::Board &board, Report &report, uint64_t interface, uint8_t selector) {
  report.Section("Slot 9: register table, selector " + std::to_string(selector));
  sim::RegisterAccess &access = board.register_access();
  access.calls.clear();
  const size_t first_access = board.log().Entries().size();
  const auto record_at = board.GetPcd(board::kScriptRecordToken);
  const uint32_t length_before =
      record_at == 0 ? 0 : board.memory().Read<board::ScriptTableRecord>(record_at).Length;

  report.Fact("status", Hex(CallSlot(board, interface, board::kRegisterTableSlot, {0, selector, 0})));
  report.Fact("RegisterAddress calls", std::to_string(access.Count(sim::RegisterAccessCall::kAddress)));
  report.Fact("registers written", std::to_string(access.Count(sim::RegisterAccessCall::kWrite)));
  for (const auto &call : access.calls) report.Line("chipset: " + Describe(call));
  const auto &log = board.log().Entries();
  for (size_t i = first_access; i < log.size(); ++i) report.Line("access: " + sim::Describe(log[i]));

  if (board.GetPcd(board::kScriptRecordToken) == 0) return;
  const auto record = board.memory().Read<board::ScriptTableRecord>(board.GetPcd(board::kScriptRecordToken));
  constexpr uint32_t kHeader = sizeof(board::ScriptTableHeader);
  constexpr uint32_t kNode = sizeof(board::ScriptMemWriteNode);
  const uint32_t from = length_before < kHeader ? kHeader : length_before;
  report.Fact("script nodes appended", std::to_string((record.Length - from) / kNode));
  for (uint64_t at = record.Base + from; at + kNode <= record.Base + record.Length; at += kNode) {
    report.Line("node: " + Bytes(board, at, kNode));
  }
}

}  // namespace

void TellChipsetHooks(sim::Board &board, Report &report, uint64_t interface) {
  TellPortPolicy(board, report, interface);
  sim::InstallRegisterAccess(board);
  TellRegisterTable(board, report, interface, 0);
  TellRegisterTable(board, report, interface, 1);
}

}  // namespace story
