#include "tools/story_chipset.h"

#include <cstring>
#include <string>
#include <vector>

#include "hookdxe/script_mem_write_node.h"
#include "scriptstore/script_table.h"
#include "sim/components/register_access.h"

namespace story {

namespace {

constexpr uint64_t kPolicyRecordSize = 0x97A;

uint64_t CallSlot(sim::Board &board, uint64_t interface, int slot, const std::vector<uint64_t> &args) {
  const uint64_t function = board.memory().Read<uint64_t>(interface + 8 * uint64_t(slot));
  return board.CallModule(function, args, sim::CpuMode::kNormal);
}

std::string Bytes(sim::Board &board, uint64_t address, uint64_t length) {
  return HexBytes(board.memory().Bytes(address, length), length);
}

void TellPortPolicy(sim::Board &board, Report &report, uint64_t interface) {
  report.Section("Slot 8: port policy defaults");
  // The chipset component leaves every per-port setting to the board.
  const uint64_t record = board.AllocateBoardData(kPolicyRecordSize);
  std::memset(board.memory().Bytes(record, kPolicyRecordSize), 0xFF, kPolicyRecordSize);
  report.Fact("PlatformConfigToken", Hex(board.GetPcd(8), 8));
  report.Fact("status", Hex(CallSlot(board, interface, 8, {record})));
  report.Fact("PortSettingA (0x248)", Bytes(board, record + 0x248, 2));
  report.Fact("PortSettingB (0x24C)", Bytes(board, record + 0x24C, 2));
  report.Fact("PortSettingC (0x250)", Bytes(board, record + 0x250, 2));
  report.Fact("fixed bytes 0x0B 0x0D 0x11 0x13 0x16",
              Bytes(board, record + 0x0B, 1) + " " + Bytes(board, record + 0x0D, 1) + " " +
                  Bytes(board, record + 0x11, 1) + " " + Bytes(board, record + 0x13, 1) + " " +
                  Bytes(board, record + 0x16, 1));
  report.Fact("fixed words 0x38 0x3C 0x44 0x48 0x4E",
              Bytes(board, record + 0x38, 2) + " | " + Bytes(board, record + 0x3C, 2) + " | " +
                  Bytes(board, record + 0x44, 2) + " | " + Bytes(board, record + 0x48, 2) + " | " +
                  Bytes(board, record + 0x4E, 2));
  for (int port = 0; port < 2; ++port) {
    const std::string p = std::to_string(port);
    report.Fact("PortFlags1, port " + p, Bytes(board, record + 0x8CB + 11 * port, 11));
    report.Fact("PortFlags2, port " + p, Bytes(board, record + 0x964 + 11 * port, 11));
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
  const auto record_at = board.GetPcd(62);
  const uint32_t length_before =
      record_at == 0 ? 0 : board.memory().Read<SCRIPT_TABLE_RECORD>(record_at).Length;

  report.Fact("status", Hex(CallSlot(board, interface, 9, {0, selector, 0})));
  report.Fact("RegisterAddress calls", std::to_string(access.Count(sim::RegisterAccessCall::kAddress)));
  report.Fact("registers written", std::to_string(access.Count(sim::RegisterAccessCall::kWrite)));
  for (const auto &call : access.calls) report.Line("chipset: " + Describe(call));
  const auto &log = board.log().Entries();
  for (size_t i = first_access; i < log.size(); ++i) report.Line("access: " + sim::Describe(log[i]));

  if (board.GetPcd(62) == 0) return;
  const auto record = board.memory().Read<SCRIPT_TABLE_RECORD>(board.GetPcd(62));
  const uint32_t from =
      length_before < sizeof(SCRIPT_TABLE_HEADER) ? sizeof(SCRIPT_TABLE_HEADER) : length_before;
  report.Fact("script nodes appended",
              std::to_string((record.Length - from) / sizeof(SCRIPT_MEM_WRITE_NODE)));
  for (uint64_t at = record.Base + from; at + sizeof(SCRIPT_MEM_WRITE_NODE) <= record.Base + record.Length;
       at += sizeof(SCRIPT_MEM_WRITE_NODE)) {
    report.Line("node: " + Bytes(board, at, sizeof(SCRIPT_MEM_WRITE_NODE)));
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
