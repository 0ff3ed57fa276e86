// The board the story boots and where it takes the modules from, in one place: every copy the
// story starts is loaded here, so that loading from the firmware volume changes this file alone.
#pragma once

#include <vector>

#include "sim/board.h"
#include "sim/components/default_devices.h"
#include "tools/story_options.h"
#include "tools/story_report.h"

namespace story {

// Says in the report where the modules come from, before the first chapter.
void NoteModuleSource(Report &report, const Options &options);

// Loads one copy of a module: from the volume when `options.from_volume` asks for it and the board
// can, from its image file otherwise. `report` takes what loading has to say (once the board
// dispatches from the volume: what its dispatcher did).
const sim::LoadedModule &LoadCopy(sim::Board &board, sim::ModuleKind kind, sim::CpuMode mode,
                                  const Options &options, Report &report);

// The board's PCI functions for the options: --devices-absent leaves out the bridge at 0:1:0 and
// the network device behind it.
std::vector<sim::PciFunction> BoardFunctions(const sim::DefaultDevices &devices, const Options &options);

}  // namespace story
