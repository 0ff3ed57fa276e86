#include "tools/store_story.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "firmware/status.h"
#include "hostlib/guid_text.h"
#include "sim/components/vault_describers.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/register_table.h"
#include "sim/formats/script_table.h"
#include "sim/formats/vault_message.h"
#include "sim/resume/s3_resume.h"
#include "sim/services/smm_foundation.h"
#include "tools/resume_script/script_node_view.h"
#include "tools/resume_script/script_writer.h"
#include "tools/story_loading.h"
#include "tools/story_map.h"

namespace story {

using hostlib::LowerHex;

namespace {

// Registers the story programs itself, as another script writer of the firmware: NIC BAR memory
// and a configuration register of the bridge at 0:1:0.
constexpr std::pair<uint32_t, uint32_t> kBootTimeWrites[] = {{0x90000100, 0xCAFE0001},
                                                             {0x80008040, 0x12345678}};
// Recorded through the SMM copy after both lock points. The check after S3 covers these together
// with the boot-time writes.
constexpr std::pair<uint32_t, uint32_t> kRunTimeWrites[] = {{0x90010200, 0x0BADF00D}};

// An unknown GUID gives the plain word "entry"; the reports of vault entries and messages print
// the GUID itself beside it.
const char *EntryName(const EFI_GUID &guid) {
  if (GuidEquals(guid, board::kScriptDataGuid)) return "SCRIPT_DATA_GUID";
  if (GuidEquals(guid, board::kScriptLockCopyGuid)) return "SCRIPT_LOCK_COPY_GUID";
  if (GuidEquals(guid, board::kScriptBaseGuid)) return "SCRIPT_BASE_GUID";
  return "entry";
}

// A token that holds 0 gives a default record, so nothing is read at address 0.
board::ScriptTableRecord ReadRecord(sim::Board &board, uint64_t token) {
  const uint64_t address = board.GetPcd(token);
  return address ? board.memory().Read<board::ScriptTableRecord>(address) : board::ScriptTableRecord{};
}

void TellRecord(Report &report, const char *name, const board::ScriptTableRecord &record) {
  report.Fact(name,
              "Base " + LowerHex(record.Base) + ", Length " + std::to_string(record.Length) + ", PageCount " +
                  std::to_string(record.PageCount) + ", Frozen " + std::to_string(record.Frozen) +
                  ", SmmOwned " + std::to_string(record.SmmOwned),
              Obj({{"Base", Addr(record.Base)},
                   {"Length", Num(record.Length)},
                   {"PageCount", Num(record.PageCount)},
                   {"Frozen", Num(record.Frozen)},
                   {"SmmOwned", Num(record.SmmOwned)}}));
}

// Where the table's pages lie, once for each place they have been.
class TablePlaces {
 public:
  void Note(Report &report, const board::ScriptTableRecord &record, const std::string &when) {
    if (record.Base == 0 || record.Base == last_) return;
    MapBlock(report, Report::BlockKind::kScriptTable,
             std::string(last_ == 0 ? "table pages, " : "table pages after a move, ") + when, record.Base,
             uint64_t(record.PageCount) * sim::kPageSize);
    last_ = record.Base;
  }

 private:
  // The base drawn last, 0 before the first. It follows the table across both records, since the
  // shared and the SMM record are noted through the same object.
  uint64_t last_ = 0;
};

Json VaultMessageJson(const sim::VaultMessageRecord &message, size_t index) {
  Json json =
      Obj({{"index", Num(index)}, {"size", Num(message.size)}, {"decoded", Json::Bool(message.decoded)}});
  if (!message.decoded) return json;
  json.Set("command", Str(sim::VaultCommandName(message.command)));
  json.Set("entry", Str(hostlib::GuidText(message.entry)));
  json.Set("entry_name", Str(EntryName(message.entry)));
  if (const board::VaultCommand *command = board::FindVaultCommand(message.command)) {
    for (uint32_t i = 0; i < command->FieldCount(); ++i) {
      const board::VaultField &field = command->fields[i];
      json.Set(field.name, field.IsBuffer() ? Addr(message.fields[i]) : Num(message.fields[i]));
    }
  }
  json.Set("status", message.status ? Num(*message.status) : Json());
  return json;
}

// The from argument is a message count taken earlier, so it can't be above the present size; the
// unsigned difference relies on that. With 5 before and 8 now, it reports 3 messages, numbered 5
// to 7.
void TellVaultTraffic(sim::Board &board, Report &report, size_t from) {
  const auto &messages = board.vault().Messages();
  report.Fact("vault messages", std::to_string(messages.size() - from), Num(messages.size() - from));
  for (size_t i = from; i < messages.size(); ++i) {
    report.Item("vault message", std::to_string(i) + ": " + sim::DescribeVaultMessage(messages[i]),
                VaultMessageJson(messages[i], i));
  }
}

// Slot 9 of a copy's PLATFORM_HOOK_PROTOCOL for every register table, in the copy's mode.
void CallSlot9(sim::Board &board, Report &report, size_t instance, sim::CpuMode mode) {
  const uint64_t interface = HookInterface(board, instance);
  if (interface == 0) return;
  const uint64_t slot9 =
      board.memory().Read<uint64_t>(board::HookSlotAddress(interface, board::kRegisterTableSlot));
  for (const board::RegisterTableSelector &table : board::kRegisterTableSelectors) {
    const uint64_t status = board.CallModule(slot9, {0, table.Selector, 0}, mode);
    report.Fact(std::string("slot 9, ") + table.Name, LowerHex(status), Num(status));
  }
}

void Record(sim::Board &board, Report &report, const sim::LoadedModule &copy, uint32_t address,
            uint32_t value, std::vector<std::pair<uint32_t, uint32_t>> &programmed) {
  const uint64_t node = RecordRegisterWrite(board, copy, address, value);
  // Only a register that holds what was written can be looked for after S3: where nothing decodes
  // the address (--devices-absent), the write is recorded but not checked.
  const bool held = board.pci().MemoryRead(address, 4) == value;
  if (held) programmed.emplace_back(address, value);
  report.Item("write",
              LowerHex(address, 8) + " <- " + LowerHex(value, 8) + ", " +
                  (node ? "node at " + LowerHex(node) : "no node") +
                  (held ? "" : ", not held: nothing decodes the address"),
              Obj({{"address", Num(address)},
                   {"value", Num(value)},
                   {"node", node ? Addr(node) : Json()},
                   {"held", Json::Bool(held)}}));
}

// Returns the table cut to its parsed length, or the bytes as read when the parser rejects them.
// The rejection becomes a fact in the report and the story goes on.
std::vector<uint8_t> TellTable(sim::Board &board, Report &report) {
  report.Section("script_table", "Resume script table");
  const std::vector<uint8_t> table = SharedScriptTable(board);
  const auto script = sim::ParseScriptTable(table.data(), table.size());
  if (!script.ok()) {
    report.Fact("table", "rejected: " + script.error(), Obj({{"rejected", Str(script.error())}}));
    return table;
  }
  report.Fact("TotalLength", std::to_string(script->total_length), Num(script->total_length));
  report.Fact("nodes", std::to_string(script->nodes.size()), Num(script->nodes.size()));
  for (const sim::ScriptNode &node : script->nodes) report.Item("node", NodeText(node), NodeJson(node));
  return std::vector<uint8_t>(table.begin(), table.begin() + script->total_length);
}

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
                     {"saved_from", Addr(entry.saved_from)},
                     {"attributes", Num(entry.attributes)},
                     // SCRIPT_BASE_GUID's bytes are the table's address.
                     {"head", GuidEquals(entry.guid, board::kScriptBaseGuid)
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

bool TellResume(sim::Board &board, Report &report,
                const std::vector<std::pair<uint32_t, uint32_t>> &programmed) {
  report.Section("s3_resume", "S3 resume");
  const sim::S3ResumeResult resume = sim::S3Resume(board);
  for (const sim::VaultRestore &restore : resume.restored) {
    report.Item("vault restore", sim::DescribeVaultRestore(restore),
                Obj({{"name", Str(EntryName(restore.guid))},
                     {"guid", Str(hostlib::GuidText(restore.guid))},
                     {"bytes", Num(restore.bytes)},
                     {"at", Addr(restore.at)}}));
  }
  if (!resume.ok()) {
    report.Fact("resume", resume.error, Obj({{"error", Str(resume.error)}}));
  } else {
    report.Fact("table",
                LowerHex(resume.base) + ", " + std::to_string(resume.script.nodes.size()) + " node(s)",
                Obj({{"base", Addr(resume.base)}, {"nodes", Num(resume.script.nodes.size())}}));
    report.Fact("register writes replayed", std::to_string(resume.replayed), Num(resume.replayed));
    for (const sim::SkippedWrite &skipped : resume.skipped) {
      const std::string line = sim::DescribeSkippedWrite(skipped);
      report.Item("not replayed", line, Str(line));
    }
  }
  size_t back = 0;
  for (const auto &[address, value] : programmed) {
    const uint32_t now = board.pci().MemoryRead(address, 4);
    if (now == value) {
      ++back;
      continue;
    }
    report.Item("not back",
                LowerHex(address, 8) + " reads " + LowerHex(now, 8) + ", programmed " + LowerHex(value, 8),
                Obj({{"address", Num(address)}, {"reads", Num(now)}, {"programmed", Num(value)}}));
  }
  report.Fact("registers back as programmed",
              std::to_string(back) + " of " + std::to_string(programmed.size()),
              Obj({{"back", Num(back)}, {"programmed", Num(programmed.size())}}));
  const bool all_back = back == programmed.size();
  report.Fact("verdict",
              all_back ? "PASS: every register the story programmed (and the board held) came back after S3"
                       : "FAIL: " + std::to_string(programmed.size() - back) +
                             " programmed register(s) did not come back",
              Str(all_back ? "PASS" : "FAIL"));
  return all_back;
}

// The SMM copy's start as the story reports it, whichever copy went first.
void TellSmmStart(sim::Board &board, Report &report, const sim::LoadedModule &smm, uint64_t status) {
  MapImage(report, smm, "PlatformHookDxe (SMM copy)");
  report.Fact("entry status", LowerHex(status), Num(status));
  const uint64_t smm_record = board.GetPcd(board::kSmmScriptRecordToken);
  const bool in_smram = board.memory().InSmram(smm_record, sizeof(board::ScriptTableRecord));
  report.Fact("SMM record (token 63)", LowerHex(smm_record) + (in_smram ? " in SMRAM" : ""),
              Obj({{"address", Addr(smm_record)}, {"in_smram", Json::Bool(in_smram)}}));
  const uint64_t shared = board.GetPcd(board::kScriptRecordToken);
  report.Fact("shared record (token 62)", LowerHex(shared), Addr(shared));
  if (smm_record)
    MapBlock(report, Report::BlockKind::kRecord, "SMM record (token 63)", smm_record,
             sizeof(board::ScriptTableRecord));
  if (shared)
    MapBlock(report, Report::BlockKind::kRecord, "ACPI NVS record (token 62)", shared,
             sizeof(board::ScriptTableRecord));
}

}  // namespace

StoryCopies StartSmmCopyFirst(sim::Board &board, Report &report, const Options &options) {
  report.Section("smm_first", "SMM copy dispatched before the DXE copy");
  std::fflush(stdout);
  std::fflush(stderr);
  int output[2];
  if (pipe(output) != 0) {
    report.Fact("attempt", "not made: no pipe for the child process", Str("not made"));
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    // The child's own report goes nowhere; what the board prints when it stops comes back.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    close(output[0]);
    const StartedCopy smm = StartSmmCopy(board, options);
    // A board that stops the copy (SMM code due outside SMM) says why in its last line.
    if (!board.runner().fault().empty()) {
      std::fprintf(stderr, "%s\n", board.runner().fault().c_str());
      _exit(1);
    }
    std::fprintf(stderr, "entry status %s\n", LowerHex(smm.status).c_str());
    _exit(0);
  }
  close(output[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
  close(output[0]);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  while (!said.empty() && said.back() == '\n') said.pop_back();
  const bool finished = child > 0 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  if (!finished) {
    const std::string last = said.substr(said.rfind('\n') == std::string::npos ? 0 : said.rfind('\n') + 1);
    report.Fact("outcome", "the board stopped the SMM copy: " + (last.empty() ? "no message" : last),
                Obj({{"stopped", Json::Bool(true)}, {"message", Str(last)}}));
    report.Fact("then", "the story goes on with the DXE copy first");
    return {};
  }
  report.Fact("outcome", "the SMM copy's entry returned (" + said + ")",
              Obj({{"stopped", Json::Bool(false)}, {"message", Str(said)}}));
  const StartedCopy smm = StartSmmCopy(board, options);
  TellSmmStart(board, report, *smm.module, smm.status);
  return {smm.module, smm.status, true};
}

StoryResult TellStoreStory(sim::Board &board, Report &report, const Options &options, StoryCopies copies) {
  StoryResult result;
  const sim::LoadedModule *started = nullptr;
  for (const sim::LoadedModule &module : board.Modules()) {
    // Takes the first normal-mode copy and passes over later ones. Without one there is no story,
    // and the result goes back as it was made.
    if (module.kind == sim::ModuleKind::kPlatformHookDxe && module.mode == sim::CpuMode::kNormal && !started)
      started = &module;
  }
  if (started == nullptr) return result;
  // Copied by value, so it stays good if starting the SMM copy below changes the board's list of
  // modules.
  const sim::LoadedModule dxe = *started;
  std::vector<std::pair<uint32_t, uint32_t>> programmed;
  TablePlaces places;
  const bool smm_went_first = copies.smm_first;

  // Skipped when the SMM copy went first, since StartSmmCopyFirst has already reported that start.
  if (!copies.smm_first) {
    report.Section("smm_copy", "SMM copy of PlatformHookDxe");
    // The dispatcher may have started the copy already, in which case it came in through the
    // argument and must not be started twice.
    if (copies.smm == nullptr) {
      const StartedCopy started = StartSmmCopy(board, options);
      copies.smm = started.module;
      copies.smm_status = started.status;
    } else {
      report.Fact("started by", "the SMM dispatcher, in the DXE start-up (above)", Str("SMM dispatcher"));
    }
    // StartSmmCopy can also come back without a module. The steps below need both copies, so the
    // story ends here with smm_copy_started not set.
    if (copies.smm == nullptr) {
      report.Fact("started by", "nobody: the SMM dispatcher did not start it", Str("not started"));
      return result;
    }
    TellSmmStart(board, report, *copies.smm, copies.smm_status);
  }
  const sim::LoadedModule smm = *copies.smm;
  result.smm_copy_started = true;
  // Each copy installs a PLATFORM_HOOK_PROTOCOL; which instance is whose follows the order the
  // copies started in.
  const size_t dxe_instance = smm_went_first ? 1 : 0;
  // The two instances are 0 and 1, so the SMM copy has whichever number the DXE copy does not.
  const size_t smm_instance = 1 - dxe_instance;

  report.Section("boot_time_appends", "Boot-time appends");
  CallSlot9(board, report, dxe_instance, sim::CpuMode::kNormal);
  for (const auto &[address, value] : kBootTimeWrites) Record(board, report, dxe, address, value, programmed);
  TellRecord(report, "shared record", ReadRecord(board, board::kScriptRecordToken));
  places.Note(report, ReadRecord(board, board::kScriptRecordToken), "boot-time appends");

  report.Section("dxe_smm_ready_to_lock", "DXE SMM ready-to-lock");
  // Counted before the lock point is signalled, so that the messages this causes are the ones
  // reported.
  size_t messages = board.vault().Messages().size();
  sim::InstallDxeSmmReadyToLock(board);
  TellRecord(report, "shared record", ReadRecord(board, board::kScriptRecordToken));
  places.Note(report, ReadRecord(board, board::kScriptRecordToken), "DXE SMM ready-to-lock");
  TellVaultTraffic(board, report, messages);

  report.Section("smm_ready_to_lock", "SMM ready-to-lock");
  messages = board.vault().Messages().size();
  sim::InstallSmmReadyToLock(board);
  TellRecord(report, "SMM record", ReadRecord(board, board::kSmmScriptRecordToken));
  // An image without this symbol gives address 0, and the fact is left out.
  if (const uint64_t length = board.Symbol(smm, "VaultCopyLength")) {
    const uint64_t value = board.memory().Read<uint64_t>(length);
    report.Fact("SMM copy's VaultCopyLength", std::to_string(value), Num(value));
  }
  TellVaultTraffic(board, report, messages);

  report.Section("run_time_appends", "Run-time appends");
  messages = board.vault().Messages().size();
  CallSlot9(board, report, smm_instance, sim::CpuMode::kSmm);
  for (const auto &[address, value] : kRunTimeWrites) Record(board, report, smm, address, value, programmed);
  // The normal-mode copy is expected to get no room after the lock points. The register itself is
  // still written, but it is not put on the programmed list, so the check after S3 does not look
  // for it.
  const uint64_t refused = RecordRegisterWrite(board, dxe, 0x90000104, 0x1);
  report.Fact("append outside SMM", refused ? "given room (unexpected)" : "refused",
              Json::Bool(refused == 0));
  TellRecord(report, "SMM record", ReadRecord(board, board::kSmmScriptRecordToken));
  // The base now comes from the SMM record and is compared with the last one noted from the shared
  // record, so a move between the two is drawn.
  places.Note(report, ReadRecord(board, board::kSmmScriptRecordToken), "run-time appends");
  TellVaultTraffic(board, report, messages);

  // The table and the vault are reported before the resume, because the resume writes the vault's
  // restore-in-place entries back to memory.
  result.script = TellTable(board, report);
  TellVaultEntries(board, report);
  result.registers_back = TellResume(board, report, programmed);
  return result;
}

}  // namespace story
