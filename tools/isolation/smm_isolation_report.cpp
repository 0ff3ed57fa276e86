#include "tools/isolation/smm_isolation_report.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "firmware/boot_services.h"
#include "firmware/pcd_protocol.h"
#include "firmware/smm_communication.h"
#include "hostlib/hex_text.h"
#include "sim/components/register_access.h"
#include "sim/core/symbol_name.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/port_policy.h"
#include "sim/formats/register_table.h"
#include "sim/formats/script_table.h"
#include "tools/report/story_source.h"

namespace story {

namespace {

// A caller's port policy record, larger than the slot needs so a stray write past it shows.
constexpr uint64_t kPolicyBytes = 0x1000;

struct Region {
  const char *name;
  uint64_t base, size;
  bool handed;  // the table, the record and callers' buffers
};

const char *Name(const std::vector<Region> &regions, uint64_t address, bool &handed) {
  for (const Region &region : regions) {
    if (address >= region.base && address - region.base < region.size) {
      handed = region.handed;
      return region.name;
    }
  }
  handed = false;
  if (InPcieConfigSpace(address)) return "PCI Express configuration space";
  return "other memory";
}

uint64_t Slot(sim::Board &board, size_t instance, uint32_t slot) {
  const auto interface = board.LocateProtocol(formats::kPlatformHookProtocolGuid, instance);
  return interface ? board.memory().Read<uint64_t>(formats::HookSlotAddress(*interface, slot)) : 0;
}

}  // namespace

void TellSmmIsolation(sim::Board &board, sim::ImageBackend &backend, Report &report) {
  // The SMM-mode callers and their buffers.
  const uint64_t policy = board.AllocateBoardData(kPolicyBytes);
  std::memset(board.memory().Bytes(policy, kPolicyBytes), formats::kPortSettingUnset, kPolicyBytes);
  const uint64_t records = board.AllocateBoardData(64);
  backend.RecordSmmReach(true);
  for (const formats::RegisterTableSelector &table : formats::kRegisterTableSelectors)
    board.CallModule(Slot(board, 1, formats::kRegisterTableSlot), {0, table.Selector, 0}, sim::CpuMode::kSmm);
  board.CallModule(Slot(board, 1, formats::kPortPolicySlot), {policy}, sim::CpuMode::kSmm);
  board.CallModule(Slot(board, 1, 4), {records, records + 16}, sim::CpuMode::kSmm);
  board.CallModule(Slot(board, 1, 3), {records + 32}, sim::CpuMode::kSmm);
  board.CallModule(Slot(board, 1, 10), {1, 2, 3}, sim::CpuMode::kSmm);
  backend.RecordSmmReach(false);

  const uint64_t record = board.GetPcd(formats::kScriptRecordToken);
  const auto smm_record =
      board.memory().Read<formats::ScriptTableRecord>(board.GetPcd(formats::kSmmScriptRecordToken));
  std::vector<Region> regions = {
      {"resume script table", smm_record.Base, uint64_t(smm_record.PageCount) * sim::kPageSize, true},
      {"ACPI NVS record page", record, sim::kPageSize, true},
      {"caller's port policy record", policy, kPolicyBytes, true},
      {"caller's records", records, 64, true},
      {"EFI_BOOT_SERVICES", board.boot_services(), sizeof(EFI_BOOT_SERVICES), false},
      {"EFI_SYSTEM_TABLE", board.system_table(), sizeof(EFI_SYSTEM_TABLE), false},
      {"PCD protocol", board.pcd_protocol(), sizeof(PCD_PROTOCOL), false},
      {"EFI_SMM_COMMUNICATION_PROTOCOL", board.vault().interface(), sizeof(EFI_SMM_COMMUNICATION_PROTOCOL),
       false},
      {"REGISTER_ACCESS_PROTOCOL", board.register_access().interface, formats::kRegisterAccessMemberCount * 8,
       false},
      {"EXTERNAL_HOOK_PROTOCOL", board.external_hook().interface, formats::kExternalHookMemberCount * 8,
       false},
  };
  for (const auto &[base, bytes] : board.pci().DeviceMemory())
    regions.push_back({"device BAR memory", base, bytes.size(), false});

  // One line per routine, kind, region and source line: how often, and the first address. The
  // routine is the one the source names, whatever the optimiser folded it into.
  struct Listed {
    size_t times = 0;
    uint64_t first_at = 0;
    symbolizer::SourcePlace place;
  };
  std::map<std::tuple<std::string, std::string, std::string, std::string>, Listed> listed;
  size_t handed_accesses = 0;
  for (const sim::image::SmmReach &reach : backend.SmmReaches()) {
    // A service call's address is where it returns to: the byte before it is the call's own.
    const uint64_t code = reach.kind == sim::image::SmmReach::kServiceCall ? reach.pc - 1 : reach.pc;
    const symbolizer::SourcePlace place = backend.SourceAt(code);
    const std::string routine =
        place.Known() ? place.Routine() : sim::RoutineOfSymbol(backend.RoutineAt(code));
    std::string kind, what;
    if (reach.kind == sim::image::SmmReach::kServiceCall) {
      kind = "calls";
      what = reach.service;
    } else {
      bool handed = false;
      what = Name(regions, reach.address, handed);
      if (handed) {
        ++handed_accesses;
        continue;
      }
      kind = reach.kind == sim::image::SmmReach::kRead ? "reads" : "writes";
    }
    auto &entry = listed[{routine, kind, what, place.Text()}];
    if (entry.times++ == 0) entry = {1, reach.address, place};
  }
  // The SMM copy's traffic changes as the SMM side is hardened: the golden file leaves it out.
  report.Section("smm_isolation",
                 "SMM isolation: what the SMM copy reaches outside SMRAM after the SMM ready-to-lock point");
  report.Fact("accesses to the table, the ACPI NVS record and callers' buffers (not listed)",
              std::to_string(handed_accesses), Num(handed_accesses).Volatile());
  for (const auto &[key, value] : listed) {
    const auto &[routine, kind, what, source] = key;
    const std::vector<std::string> outer = value.place.InlinedInto();
    std::string at = value.place.Known() ? " at " + value.place.Source() : "";
    for (const std::string &routine_outside : outer) at += ", inlined into " + routine_outside;
    Json entry = Obj({{"routine", Str(routine)},
                      {"kind", Str(kind)},
                      {"what", Str(what)},
                      {"times", Num(value.times)},
                      {"first_at", AddressJson(value.first_at)}});
    AddSource(entry, value.place);
    report.Item("reach",
                routine + " " + kind + " " + what + at + ": " + std::to_string(value.times) +
                    " times, first at " + hostlib::LowerHex(value.first_at),
                entry.Volatile());
  }
}

}  // namespace story
