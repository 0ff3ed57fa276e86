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
  const auto interface = board.LocateProtocol(board::kPlatformHookProtocolGuid, instance);
  return interface ? board.memory().Read<uint64_t>(board::HookSlotAddress(*interface, slot)) : 0;
}

}  // namespace

void TellSmmIsolation(sim::Board &board, sim::ImageBackend &backend, Report &report) {
  // The SMM-mode callers and their buffers.
  const uint64_t policy = board.AllocateBoardData(kPolicyBytes);
  std::memset(board.memory().Bytes(policy, kPolicyBytes), board::kPortSettingUnset, kPolicyBytes);
  const uint64_t records = board.AllocateBoardData(64);
  backend.RecordSmmReach(true);
  for (const board::RegisterTableSelector &table : board::kRegisterTableSelectors)
    board.CallModule(Slot(board, 1, board::kRegisterTableSlot), {0, table.Selector, 0}, sim::CpuMode::kSmm);
  board.CallModule(Slot(board, 1, board::kPortPolicySlot), {policy}, sim::CpuMode::kSmm);
  board.CallModule(Slot(board, 1, 4), {records, records + 16}, sim::CpuMode::kSmm);
  board.CallModule(Slot(board, 1, 3), {records + 32}, sim::CpuMode::kSmm);
  board.CallModule(Slot(board, 1, 10), {1, 2, 3}, sim::CpuMode::kSmm);
  backend.RecordSmmReach(false);

  const uint64_t record = board.GetPcd(board::kScriptRecordToken);
  const auto smm_record =
      board.memory().Read<board::ScriptTableRecord>(board.GetPcd(board::kSmmScriptRecordToken));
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
      {"REGISTER_ACCESS_PROTOCOL", board.register_access().interface, board::kRegisterAccessMemberCount * 8,
       false},
      {"EXTERNAL_HOOK_PROTOCOL", board.external_hook().interface, board::kExternalHookMemberCount * 8, false},
  };
  for (const auto &[base, bytes] : board.pci().DeviceMemory())
    regions.push_back({"device BAR memory", base, bytes.size(), false});

  // One line per routine, kind and region: how often, and the first address.
  std::map<std::tuple<std::string, std::string, std::string>, std::pair<size_t, uint64_t>> listed;
  size_t handed_accesses = 0;
  for (const sim::image::SmmReach &reach : backend.SmmReaches()) {
    const std::string routine = sim::RoutineOfSymbol(backend.RoutineAt(reach.pc));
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
    auto &entry = listed[{routine, kind, what}];
    if (entry.first++ == 0) entry.second = reach.address;
  }
  // The SMM copy's traffic changes as the SMM side is hardened: the golden file leaves it out.
  report.Section("smm_isolation",
                 "SMM isolation: what the SMM copy reaches outside SMRAM after the SMM ready-to-lock point");
  report.Fact("accesses to the table, the ACPI NVS record and callers' buffers (not listed)",
              std::to_string(handed_accesses), Num(handed_accesses).Volatile());
  for (const auto &[key, value] : listed) {
    const auto &[routine, kind, what] = key;
    report.Item("reach",
                routine + " " + kind + " " + what + ": " + std::to_string(value.first) + " times, first at " +
                    hostlib::LowerHex(value.second),
                Obj({{"routine", Str(routine)},
                     {"kind", Str(kind)},
                     {"what", Str(what)},
                     {"times", Num(value.first)},
                     {"first_at", Addr(value.second)}})
                    .Volatile());
  }
}

}  // namespace story
