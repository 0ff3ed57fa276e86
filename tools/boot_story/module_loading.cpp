#include "tools/boot_story/module_loading.h"

#include <algorithm>
#include <string>

#include "sim/backends/build_paths.h"
#include "sim/services/driver_dispatcher.h"
#include "sim/services/volume_boot.h"
#include "tools/boot_story/memory_map.h"

namespace story {

using hostlib::LowerHex;

namespace {

const char *CopyName(const sim::DispatchedModule &started) {
  if (started.module != nullptr && started.module->kind == sim::ModuleKind::kPlatformMemDataPei) return "PEI";
  return started.mode == sim::CpuMode::kSmm ? "SMM" : "DXE";
}

Json NameList(const std::vector<std::string> &names) {
  Json list = Json::Array();
  for (const std::string &name : names) list.Add(Str(name));
  return list;
}

std::string Joined(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// What a dispatcher started, in order, each with what still waited for its depex then, and what
// never started.
void TellDispatch(Report &report, const sim::Dispatch &dispatch) {
  for (const sim::DispatchedModule &started : dispatch.started) {
    report.Item("started",
                started.name + ", status " + LowerHex(started.status) +
                    (started.waiting.empty() ? "" : ", waiting then: " + Joined(started.waiting)),
                Obj({{"name", Str(started.name)},
                     {"copy", Str(CopyName(started))},
                     {"status", Num(started.status)},
                     {"waiting", NameList(started.waiting)}}));
  }
  for (const std::string &name : dispatch.never_started)
    report.Item("never started", name + ", depex not met", Str(name));
}

void TellRefusal(Report &report, const std::string &error) {
  report.Fact("dispatch", "refused: " + error, Obj({{"refused", Str(error)}}));
}

StartedCopy Started(const sim::Dispatch &dispatch, sim::ModuleKind kind, sim::CpuMode mode) {
  const sim::DispatchedModule *started = sim::FindStarted(dispatch, kind, mode);
  return started ? StartedCopy{started->module, started->status} : StartedCopy{};
}

// --smm-first from the volume: the board listed the SMM entry first; the dispatchers' order is told.
void TellSmmFirstOrder(Report &report, const sim::Dispatch &dispatch) {
  // Both point into the list of starts, in the order they were made.
  const sim::DispatchedModule *dxe =
      sim::FindStarted(dispatch, sim::ModuleKind::kPlatformHookDxe, sim::CpuMode::kNormal);
  const sim::DispatchedModule *smm =
      sim::FindStarted(dispatch, sim::ModuleKind::kPlatformHookDxe, sim::CpuMode::kSmm);
  const bool dxe_first = dxe != nullptr && (smm == nullptr || dxe < smm);
  report.Fact("order",
              dxe_first ? "the SMM entry, listed first, waited: its SMM depex names PLATFORM_HOOK_PROTOCOL, "
                          "which the DXE copy installs, so the dispatchers started the DXE copy first"
                        : "the dispatchers started the SMM copy first, as listed",
              Obj({{"dxe_first", Json::Bool(dxe_first)}}));
}

}  // namespace

void NoteModuleSource(Report &report, const Options &options) {
  report.Note(
      options.from_volume
          ? "the modules come from PlatformModules.fv at " + LowerHex(volume::kDefaultVolumeBase) +
                ", started by the board's PEI, DXE and SMM dispatchers"
          : "the modules come from their .efi files (--from-images), loaded and started by the story");
}

StartedCopy StartPei(sim::Board &board, Report &report, const Options &options) {
  if (!options.from_volume) {
    const sim::LoadedModule &pei = board.Load(sim::ModuleKind::kPlatformMemDataPei, sim::CpuMode::kNormal);
    return {&pei, board.pei().RunEntry(pei)};
  }
  const auto dispatch =
      sim::DispatchFromVolume(board.boot_parts(), VolumePath(options), sim::BootPhase::kPei);
  if (!dispatch.ok()) {
    TellRefusal(report, dispatch.error());
    return {};
  }
  MapBlock(report, Report::BlockKind::kOther, "PlatformModules.fv", volume::kDefaultVolumeBase,
           volume::kDefaultVolumeSize);
  TellDispatch(report, *dispatch);
  return Started(*dispatch, sim::ModuleKind::kPlatformMemDataPei, sim::CpuMode::kNormal);
}

HookCopies StartHookDxe(sim::Board &board, Report &report, const Options &options) {
  if (!options.from_volume) {
    const sim::LoadedModule &dxe = board.Load(sim::ModuleKind::kPlatformHookDxe, sim::CpuMode::kNormal);
    return {{&dxe, board.RunDxeEntry(dxe)}, {}};
  }
  const uint64_t base = volume::kDefaultVolumeBase;
  const auto mapped = sim::MapVolumeOnce(board.flash(), VolumePath(options), base);
  if (!mapped.ok()) {
    TellRefusal(report, mapped.error());
    return {};
  }
  auto entries = sim::VolumeDrivers(board.flash(), base);
  if (!entries.ok()) {
    TellRefusal(report, entries.error());
    return {};
  }
  if (options.board.smm_first) {
    std::stable_partition(entries->begin(), entries->end(),
                          [](const sim::DriverEntry &entry) { return entry.mode == sim::CpuMode::kSmm; });
  }
  for (const sim::DriverEntry &entry : *entries) report.Item("listed", entry.name, Str(entry.name));
  const auto dispatch = sim::DispatchDrivers(board.boot_parts(), base, *entries);
  if (!dispatch.ok()) {
    TellRefusal(report, dispatch.error());
    return {};
  }
  TellDispatch(report, *dispatch);
  if (options.board.smm_first) TellSmmFirstOrder(report, *dispatch);
  return {Started(*dispatch, sim::ModuleKind::kPlatformHookDxe, sim::CpuMode::kNormal),
          Started(*dispatch, sim::ModuleKind::kPlatformHookDxe, sim::CpuMode::kSmm)};
}

bool StartsSmmCopyApart(const Options &options) { return options.board.smm_first && !options.from_volume; }

StartedCopy StartSmmCopy(sim::Board &board, const Options &options) {
  if (options.from_volume) return {};
  const sim::LoadedModule &smm = board.Load(sim::ModuleKind::kPlatformHookDxe, sim::CpuMode::kSmm);
  return {&smm, board.RunDxeEntry(smm)};
}

}  // namespace story
