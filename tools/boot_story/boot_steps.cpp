#include "tools/boot_story/boot_steps.h"

#include "tools/boot_story/chapters/chapters.h"
#include "tools/boot_story/memory_map.h"
#include "tools/boot_story/module_loading.h"

namespace story {

namespace {

// The store's chapters, once the DXE copy of PlatformHookDxe has started (the board's first loaded
// DXE copy); the SMM copy is started from its image when none has started yet and the options load
// from the images.
StoryResult TellStore(sim::Board &board, Report &report, const Options &options, StoryCopies copies) {
  StoryResult result;
  const sim::LoadedModule *started = nullptr;
  for (const sim::LoadedModule &module : board.Modules()) {
    if (module.kind == sim::ModuleKind::kPlatformHookDxe && module.mode == sim::CpuMode::kNormal && !started)
      started = &module;
  }
  if (started == nullptr) return result;
  StoreRun run;
  run.dxe = *started;
  if (!copies.smm_first && !TellSmmCopy(board, report, options, copies)) return result;
  run.smm = *copies.smm;
  result.smm_copy_started = true;
  run.dxe_instance = copies.smm_first ? 1 : 0;
  run.smm_instance = 1 - run.dxe_instance;

  TellBootTimeAppends(board, report, run);
  TellDxeSmmReadyToLock(board, report, run);
  TellSmmReadyToLock(board, report, run);
  TellRunTimeAppends(board, report, run);
  result.script = TellScriptTable(board, report);
  TellVaultEntries(board, report);
  result.registers_back = TellS3Resume(board, report, run.programmed);
  return result;
}

}  // namespace

StoryResult TellBoot(sim::Board &board, Report &report, const Options &options) {
  MapBoard(report);
  TellPei(board, report, options);
  StoryCopies copies;
  if (StartsSmmCopyApart(options)) copies = StartSmmCopyFirst(board, report, options);
  if (const StartedCopy smm = TellDxeStartup(board, report, options); smm.module != nullptr)
    copies = {smm.module, smm.status, false};
  return TellStore(board, report, options, copies);
}

}  // namespace story
