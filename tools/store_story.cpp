#include "tools/store_story.h"

#include <utility>
#include <vector>

#include "firmware/status.h"
#include "scriptstore/script_table.h"
#include "scriptstore/script_vault_entries.h"
#include "sim/core/guid_text.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "sim/resume/s3_resume.h"
#include "sim/services/smm_foundation.h"
#include "tools/script_writer.h"

namespace story {

namespace {

// Registers the story programs itself, as another script writer of the firmware: NIC BAR memory
// and a configuration register of the bridge at 0:1:0.
constexpr std::pair<uint32_t, uint32_t> kBootTimeWrites[] = {{0x90000100, 0xCAFE0001},
                                                             {0x80008040, 0x12345678}};
constexpr std::pair<uint32_t, uint32_t> kRunTimeWrites[] = {{0x90010200, 0x0BADF00D}};

const char *EntryName(const EFI_GUID &guid) {
  if (GuidEquals(guid, board::kScriptDataGuid)) return "SCRIPT_DATA_GUID";
  if (GuidEquals(guid, board::kScriptLockCopyGuid)) return "SCRIPT_LOCK_COPY_GUID";
  if (GuidEquals(guid, board::kScriptBaseGuid)) return "SCRIPT_BASE_GUID";
  return "entry";
}

board::ScriptTableRecord ReadRecord(sim::Board &board, uint64_t token) {
  const uint64_t address = board.GetPcd(token);
  return address ? board.memory().Read<board::ScriptTableRecord>(address) : board::ScriptTableRecord{};
}

void TellRecord(Report &report, const char *name, const board::ScriptTableRecord &record) {
  report.Fact(name, "Base " + Hex(record.Base) + ", Length " + std::to_string(record.Length) +
                        ", PageCount " + std::to_string(record.PageCount) + ", Frozen " +
                        std::to_string(record.Frozen) + ", SmmOwned " + std::to_string(record.SmmOwned));
}

void TellVaultTraffic(sim::Board &board, Report &report, size_t from) {
  const auto &messages = board.vault().Messages();
  report.Fact("vault messages", std::to_string(messages.size() - from));
  for (size_t i = from; i < messages.size(); ++i) {
    report.Fact("vault message " + std::to_string(i), sim::DescribeVaultMessage(messages[i]));
  }
}

// Slot 9 of a copy's PLATFORM_HOOK_PROTOCOL for both register sets, in the copy's mode.
void CallSlot9(sim::Board &board, Report &report, size_t instance, sim::CpuMode mode) {
  const uint64_t interface = HookInterface(board, instance);
  if (interface == 0) return;
  const uint64_t slot9 =
      board.memory().Read<uint64_t>(board::HookSlotAddress(interface, board::kRegisterTableSlot));
  for (uint64_t selector : {0, 1}) {
    report.Fact("slot 9, selector " + std::to_string(selector),
                Hex(board.CallModule(slot9, {0, selector, 0}, mode)));
  }
}

void Record(sim::Board &board, Report &report, const sim::LoadedModule &copy, uint32_t address,
            uint32_t value, std::vector<std::pair<uint32_t, uint32_t>> &programmed) {
  programmed.emplace_back(address, value);
  const uint64_t node = RecordRegisterWrite(board, copy, address, value);
  report.Fact("write " + Hex(address, 8) + " <- " + Hex(value, 8), node ? "node at " + Hex(node) : "no node");
}

void TellTable(sim::Board &board, Report &report) {
  report.Section("Resume script table");
  const std::vector<uint8_t> table = SharedScriptTable(board);
  const auto script = sim::ParseScriptTable(table.data(), table.size());
  if (!script.ok()) {
    report.Fact("table", "rejected: " + script.error());
    return;
  }
  report.Fact("TotalLength", std::to_string(script->total_length));
  report.Fact("nodes", std::to_string(script->nodes.size()));
  for (const sim::ScriptNode &node : script->nodes) {
    report.Fact("node at " + std::to_string(node.offset), sim::DescribeScriptNode(node));
  }
}

void TellVaultEntries(sim::Board &board, Report &report) {
  report.Section("Vault entries");
  for (const sim::VaultEntry &entry : board.vault().Entries()) {
    report.Fact(std::string(EntryName(entry.guid)) + " " + sim::GuidText(entry.guid),
                std::to_string(entry.bytes.size()) + " bytes from " + Hex(entry.saved_from) +
                    ", attributes " + Hex(entry.attributes));
    report.Line("  " + HexBytes(entry.bytes.data(), entry.bytes.size() < 16 ? entry.bytes.size() : 16) +
                (entry.bytes.size() > 16 ? " ..." : ""));
  }
}

void TellResume(sim::Board &board, Report &report,
                const std::vector<std::pair<uint32_t, uint32_t>> &programmed) {
  report.Section("S3 resume");
  const sim::S3ResumeResult resume = sim::S3Resume(board);
  for (size_t i = 0; i < resume.restored.size(); ++i) {
    report.Fact("vault restore " + std::to_string(i), resume.restored[i]);
  }
  if (!resume.ok()) {
    report.Fact("resume", resume.error);
    return;
  }
  report.Fact("table", Hex(resume.base) + ", " + std::to_string(resume.script.nodes.size()) + " node(s)");
  report.Fact("register writes replayed", std::to_string(resume.replayed));
  for (const std::string &line : resume.skipped) report.Line("not replayed: " + line);
  size_t back = 0;
  for (const auto &[address, value] : programmed) back += board.pci().MemoryRead(address, 4) == value;
  report.Fact("registers back as programmed",
              std::to_string(back) + " of " + std::to_string(programmed.size()));
}

}  // namespace

void TellStoreStory(sim::Board &board, Report &report) {
  const sim::LoadedModule *started = nullptr;
  for (const sim::LoadedModule &module : board.Modules()) {
    if (module.kind == sim::ModuleKind::kPlatformHookDxe && module.mode == sim::CpuMode::kNormal)
      started = &module;
  }
  if (started == nullptr) return;
  const sim::LoadedModule dxe = *started;
  std::vector<std::pair<uint32_t, uint32_t>> programmed;

  report.Section("SMM copy of PlatformHookDxe");
  // The SMM dispatcher has started it when the story boots from the volume.
  const sim::LoadedModule *dispatched = nullptr;
  for (const sim::LoadedModule &module : board.Modules()) {
    if (module.kind == sim::ModuleKind::kPlatformHookDxe && module.mode == sim::CpuMode::kSmm)
      dispatched = &module;
  }
  const sim::LoadedModule smm =
      dispatched ? *dispatched : board.Load(sim::ModuleKind::kPlatformHookDxe, sim::CpuMode::kSmm);
  report.Fact("entry status",
              dispatched ? "started by the SMM dispatcher (above)" : Hex(board.RunDxeEntry(smm)));
  const uint64_t smm_record = board.GetPcd(board::kSmmScriptRecordToken);
  report.Fact("SMM record (token 63)",
              Hex(smm_record) +
                  (board.memory().InSmram(smm_record, sizeof(board::ScriptTableRecord)) ? " in SMRAM" : ""));
  report.Fact("shared record (token 62)", Hex(board.GetPcd(board::kScriptRecordToken)));

  report.Section("Boot-time appends");
  CallSlot9(board, report, 0, sim::CpuMode::kNormal);
  for (const auto &[address, value] : kBootTimeWrites) Record(board, report, dxe, address, value, programmed);
  TellRecord(report, "shared record", ReadRecord(board, board::kScriptRecordToken));

  report.Section("DXE SMM ready-to-lock");
  size_t messages = board.vault().Messages().size();
  sim::InstallDxeSmmReadyToLock(board);
  TellRecord(report, "shared record", ReadRecord(board, board::kScriptRecordToken));
  TellVaultTraffic(board, report, messages);

  report.Section("SMM ready-to-lock");
  messages = board.vault().Messages().size();
  sim::InstallSmmReadyToLock(board);
  TellRecord(report, "SMM record", ReadRecord(board, board::kSmmScriptRecordToken));
  if (const uint64_t length = board.Symbol(smm, "VaultCopyLength")) {
    report.Fact("SMM copy's VaultCopyLength", std::to_string(board.memory().Read<uint64_t>(length)));
  }
  TellVaultTraffic(board, report, messages);

  report.Section("Run-time appends");
  messages = board.vault().Messages().size();
  CallSlot9(board, report, 1, sim::CpuMode::kSmm);
  for (const auto &[address, value] : kRunTimeWrites) Record(board, report, smm, address, value, programmed);
  const uint64_t refused = RecordRegisterWrite(board, dxe, 0x90000104, 0x1);
  report.Fact("append outside SMM", refused ? "given room (unexpected)" : "refused");
  TellRecord(report, "SMM record", ReadRecord(board, board::kSmmScriptRecordToken));
  TellVaultTraffic(board, report, messages);

  TellTable(board, report);
  TellVaultEntries(board, report);
  TellResume(board, report, programmed);
}

}  // namespace story
