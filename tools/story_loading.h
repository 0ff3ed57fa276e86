// The board the story boots and where it takes the modules from, in one place: every copy the
// story starts is started here, from PlatformModules.fv by the board's dispatchers (the default)
// or from the .efi files (--from-images).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board.h"
#include "sim/components/default_devices.h"
#include "tools/report/story_report.h"
#include "tools/story_options.h"

namespace story {

// A copy the story started, and what its entry returned; `module` is nullptr when none started.
struct StartedCopy {
  const sim::LoadedModule *module = nullptr;
  uint64_t status = 0;
};

// The copies of PlatformHookDxe the DXE start-up started: the DXE copy, and from the volume also
// the SMM copy, which the SMM dispatcher starts as soon as its depex is met.
struct HookCopies {
  StartedCopy dxe, smm;
};

// Says in the report where the modules come from, before the first chapter.
void NoteModuleSource(Report &report, const Options &options);

// PlatformMemDataPei started: by the PEI core's dispatcher over the volume (the report lists what
// it started and what waited), or loaded from its image and its entry run.
StartedCopy StartPei(sim::Board &board, Report &report, const Options &options);

// The DXE start-up: the DXE and SMM dispatchers over the volume (with --smm-first the board lists
// the SMM entry first; the report lists the board's order and what the dispatchers started), or
// the DXE copy loaded from its image and its entry run.
HookCopies StartHookDxe(sim::Board &board, Report &report, const Options &options);

// --smm-first with the images: the SMM copy is tried before the DXE start-up, apart from it. From
// the volume the dispatcher decides the order, within the DXE start-up.
bool StartsSmmCopyApart(const Options &options);

// The SMM copy loaded from its image and its entry run; from the volume nothing is started here
// (the SMM dispatcher starts it, or it does not start).
StartedCopy StartSmmCopy(sim::Board &board, const Options &options);

// The board's PCI functions for the options: --devices-absent leaves out the bridge at 0:1:0 and
// the network device behind it.
std::vector<sim::PciFunction> BoardFunctions(const sim::DefaultDevices &devices, const Options &options);

}  // namespace story
