// smm_isolation: what the SMM copy of PlatformHookDxe reaches outside SMRAM after the SMM
// ready-to-lock point, measured on the built image under emulation. The story runs to the lock
// points; then the SMM-mode callers call the SMM copy's slots (the register table with both
// selectors, port policy defaults, the station addresses, the record clear and the forward), and
// every board service it calls and every data access outside SMRAM is listed with the routine
// that made it. The resume script table, the ACPI NVS record and the callers' buffers are
// counted but not listed: the design hands those to it.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "firmware/boot_services.h"
#include "hookdxe/hook_protocol.h"
#include "scriptstore/script_table.h"
#include "sim/board.h"
#include "sim/default_devices.h"
#include "sim/image/image_backend.h"
#include "sim/register_access.h"
#include "sim/smm_foundation.h"

namespace {

struct Region {
  const char *name;
  uint64_t base, size;
  bool handed;  // the table, the record and callers' buffers
};

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

const char *Name(const std::vector<Region> &regions, uint64_t address, bool &handed) {
  for (const Region &region : regions) {
    if (address >= region.base && address - region.base < region.size) {
      handed = region.handed;
      return region.name;
    }
  }
  handed = false;
  if (address >= sim::kEcamBase && address - sim::kEcamBase < sim::kEcamSize) return "PCI Express configuration space";
  return "other memory";
}

// "?Name@?A0x1234@@YA..." and "Name+0x12" both become "Name": one line per routine.
std::string RoutineName(std::string symbol) {
  if (!symbol.empty() && symbol[0] == '?') symbol = symbol.substr(1, symbol.find('@') - 1);
  return symbol.substr(0, symbol.find('+'));
}

uint64_t Slot(sim::Board &board, size_t instance, int slot) {
  size_t seen = 0;
  for (const auto &protocol : board.Protocols()) {
    if (GuidEquals(protocol.guid, kPlatformHookProtocolGuid) && seen++ == instance) {
      return board.memory().Read<uint64_t>(protocol.interface + 8 * uint64_t(slot));
    }
  }
  return 0;
}

}  // namespace

int main() {
  auto owned = sim::MakeImageBackend();
  sim::ImageBackend &backend = *owned;
  sim::Board board(std::move(owned));
  sim::InstallDefaultDevices(board.pci());
  sim::InstallExternalHook(board, 0);
  sim::InstallRegisterAccess(board);
  const sim::LoadedModule &dxe = board.Load(sim::ModuleKind::kPlatformHookDxe, sim::CpuMode::kNormal);
  board.RunDxeEntry(dxe);
  const sim::LoadedModule &smm = board.Load(sim::ModuleKind::kPlatformHookDxe, sim::CpuMode::kSmm);
  board.RunDxeEntry(smm);
  for (uint64_t selector : {0, 1}) board.CallModule(Slot(board, 0, 9), {0, selector, 0}, sim::CpuMode::kNormal);
  sim::InstallDxeSmmReadyToLock(board);
  sim::InstallSmmReadyToLock(board);

  // The SMM-mode callers and their buffers.
  const uint64_t policy = board.AllocateBoardData(0x1000);
  std::memset(board.memory().Bytes(policy, 0x1000), 0xFF, 0x1000);
  const uint64_t records = board.AllocateBoardData(64);
  backend.RecordSmmReach(true);
  for (uint64_t selector : {0, 1}) board.CallModule(Slot(board, 1, 9), {0, selector, 0}, sim::CpuMode::kSmm);
  board.CallModule(Slot(board, 1, 8), {policy}, sim::CpuMode::kSmm);
  board.CallModule(Slot(board, 1, 4), {records, records + 16}, sim::CpuMode::kSmm);
  board.CallModule(Slot(board, 1, 3), {records + 32}, sim::CpuMode::kSmm);
  board.CallModule(Slot(board, 1, 10), {1, 2, 3}, sim::CpuMode::kSmm);
  backend.RecordSmmReach(false);

  const uint64_t record = board.GetPcd(62);
  const auto smm_record = board.memory().Read<SCRIPT_TABLE_RECORD>(board.GetPcd(63));
  std::vector<Region> regions = {
      {"resume script table", smm_record.Base, uint64_t(smm_record.PageCount) * sim::kPageSize, true},
      {"ACPI NVS record page", record, sim::kPageSize, true},
      {"caller's port policy record", policy, 0x1000, true},
      {"caller's records", records, 64, true},
      {"EFI_BOOT_SERVICES", board.boot_services(), sizeof(EFI_BOOT_SERVICES), false},
      {"EFI_SYSTEM_TABLE", board.system_table(), sizeof(EFI_SYSTEM_TABLE), false},
      {"PCD protocol", board.pcd_protocol(), 31 * 8, false},
      {"EFI_SMM_COMMUNICATION_PROTOCOL", board.vault().interface(), 8, false},
      {"REGISTER_ACCESS_PROTOCOL", board.register_access().interface, 32, false},
      {"EXTERNAL_HOOK_PROTOCOL", board.external_hook().interface, 32, false},
  };
  for (const auto &[base, bytes] : board.pci().DeviceMemory()) regions.push_back({"device BAR memory", base, bytes.size(), false});

  // One line per routine, kind and region: how often, and the first address.
  std::map<std::tuple<std::string, std::string, std::string>, std::pair<size_t, uint64_t>> listed;
  size_t handed_accesses = 0;
  for (const sim::image::SmmReach &reach : backend.SmmReaches()) {
    const std::string routine = RoutineName(backend.RoutineAt(reach.pc));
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
  std::printf("SMM copy of PlatformHookDxe after the SMM ready-to-lock point: reaches outside SMRAM\n");
  std::printf("(the resume script table, the ACPI NVS record and callers' buffers: %zu accesses, not listed)\n\n",
              handed_accesses);
  std::printf("%-28s %-7s %-32s %6s  %s\n", "routine", "kind", "what", "times", "first address");
  for (const auto &[key, value] : listed) {
    const auto &[routine, kind, what] = key;
    std::printf("%-28s %-7s %-32s %6zu  %s\n", routine.c_str(), kind.c_str(), what.c_str(), value.first,
                Hex(value.second).c_str());
  }
  return 0;
}
