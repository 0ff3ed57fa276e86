// Slot 9's chapters: the chipset component's register tables, one chapter each, with the calls
// to REGISTER_ACCESS_PROTOCOL, the register writes and the resume script nodes they left.
#include <string>
#include <vector>

#include "sim/components/register_access.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/register_table.h"
#include "sim/formats/script_table.h"
#include "tools/boot_story/chapter_table.h"
#include "tools/boot_story/chapters/chapters.h"
#include "tools/boot_story/slot_calls.h"

namespace story {

using hostlib::LowerHex;

namespace {

std::string Bytes(sim::Board &board, uint64_t address, uint64_t length) {
  return HexBytes(board.memory().Bytes(address, length), length);
}

const char *const kCallKinds[] = {"address", "read", "write"};

std::string Describe(const sim::RegisterAccessCall &call) {
  return std::string(kCallKinds[call.kind]) + " group " + std::to_string(call.group) + " id " +
         LowerHex(call.register_id, 8) +
         (call.kind == sim::RegisterAccessCall::kAddress ? " byte " : " value ") +
         LowerHex(call.value, call.kind == sim::RegisterAccessCall::kAddress ? 2 : 8);
}

void TellRegisterTable(sim::Board &board, Report &report, uint64_t interface,
                       const formats::RegisterTableSelector &table) {
  report.Section(RegisterTableChapterKey(table), std::string("Slot 9: register table, ") + table.Name);
  sim::RegisterAccess &access = board.register_access();
  access.calls.clear();
  const size_t first_access = board.log().Entries().size();
  const auto record_at = board.GetPcd(formats::kScriptRecordToken);
  const uint32_t length_before =
      record_at == 0 ? 0 : board.memory().Read<formats::ScriptTableRecord>(record_at).Length;

  const uint64_t status = CallHookSlot(board, interface, formats::kRegisterTableSlot, {0, table.Selector, 0});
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

  if (board.GetPcd(formats::kScriptRecordToken) == 0) return;
  const auto record =
      board.memory().Read<formats::ScriptTableRecord>(board.GetPcd(formats::kScriptRecordToken));
  constexpr uint32_t kHeader = sizeof(formats::ScriptTableHeader);
  constexpr uint32_t kNode = sizeof(formats::ScriptMemWriteNode);
  const uint32_t from = length_before < kHeader ? kHeader : length_before;
  const uint64_t appended = record.Length > from ? (record.Length - from) / kNode : 0;
  report.Fact("script nodes appended", std::to_string(appended), Num(appended));
  for (uint64_t at = record.Base + from; at + kNode <= record.Base + record.Length; at += kNode) {
    const auto node = board.memory().Read<formats::ScriptMemWriteNode>(at);
    report.Item("node", Bytes(board, at, kNode),
                Obj({{"offset", Num(at - record.Base)},
                     {"address", Num(node.Address)},
                     {"value", Num(node.Value)},
                     {"bytes", Str(Bytes(board, at, kNode))}}));
  }
}

}  // namespace

void TellRegisterTables(sim::Board &board, Report &report, uint64_t interface) {
  if (board.description().register_access) sim::InstallRegisterAccess(board);
  for (const formats::RegisterTableSelector &table : formats::kRegisterTableSelectors)
    TellRegisterTable(board, report, interface, table);
}

}  // namespace story
