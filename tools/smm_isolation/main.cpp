// smm_isolation: the boot story to both ready-to-lock points on the built image, then what the SMM
// copy of PlatformHookDxe reaches outside SMRAM (see tools/isolation/smm_isolation_report.h).
//   smm_isolation [--compiler clang|gcc]    whose build of the image (clang's by default)
#include <cstdio>
#include <cstring>

#include "sim/backends/image/image_backend.h"
#include "sim/board.h"
#include "sim/components/default_devices.h"
#include "sim/components/external_hook.h"
#include "sim/components/register_access.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/register_table.h"
#include "sim/services/smm_foundation.h"
#include "tools/isolation/smm_isolation_report.h"

int main(int argc, char **argv) {
  const bool named = argc == 3 && std::strcmp(argv[1], "--compiler") == 0;
  const bool gcc = named && std::strcmp(argv[2], "gcc") == 0 && sim::kHaveGccImages;
  if (argc != 1 && !gcc && !(named && std::strcmp(argv[2], "clang") == 0)) {
    std::fputs("usage: smm_isolation [--compiler clang|gcc] (gcc where this build made its images)\n",
               stderr);
    return 2;
  }
  const sim::ImageCompiler compiler = gcc ? sim::ImageCompiler::kGcc : sim::ImageCompiler::kClang;
  auto owned = sim::MakeImageBackend(compiler);
  sim::ImageBackend &backend = *owned;
  sim::Board board(std::move(owned));
  sim::InstallDefaultDevices(board.pci());
  sim::InstallExternalHook(board, 0);
  sim::InstallRegisterAccess(board);
  for (sim::CpuMode mode : {sim::CpuMode::kNormal, sim::CpuMode::kSmm}) {
    board.RunDxeEntry(board.Load(sim::ModuleKind::kPlatformHookDxe, mode));
  }
  // The chipset component's boot-time calls of slot 9, so that the table holds nodes.
  const uint64_t slot9 = board.memory().Read<uint64_t>(formats::HookSlotAddress(
      *board.LocateProtocol(formats::kPlatformHookProtocolGuid), formats::kRegisterTableSlot));
  for (const formats::RegisterTableSelector &table : formats::kRegisterTableSelectors)
    board.CallModule(slot9, {0, table.Selector, 0}, sim::CpuMode::kNormal);
  sim::InstallDxeSmmReadyToLock(board);
  sim::InstallSmmReadyToLock(board);
  story::Report report;
  story::TellSmmIsolation(board, backend, report);
  return 0;
}
