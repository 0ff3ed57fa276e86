#include "tools/story_loading.h"

namespace story {

// The board cannot dispatch from PlatformModules.fv yet: until it can, the story loads the same
// images the volume holds from their files, and says so.
void NoteModuleSource(Report &report, const Options &options) {
  if (options.from_volume)
    report.Note("loading from PlatformModules.fv is not there yet: the modules come from their .efi files");
}

const sim::LoadedModule &LoadCopy(sim::Board &board, sim::ModuleKind kind, sim::CpuMode mode,
                                  const Options &options, Report &) {
  (void)options;
  return board.Load(kind, mode);
}

std::vector<sim::PciFunction> BoardFunctions(const sim::DefaultDevices &devices, const Options &options) {
  std::vector<sim::PciFunction> functions = sim::BoardPciFunctions(devices);
  if (!options.devices_absent) return functions;
  std::vector<sim::PciFunction> present;
  for (const sim::PciFunction &function : functions) {
    // The bridge is matched by its full address, but what lies behind it by bus number alone. With
    // secondary_bus 2, for example, 0:1:0 and every function on bus 2 go, while 0:2:0 stays.
    const bool bridge = function.at.bus == 0 && function.at.device == 1 && function.at.function == 0;
    const bool behind_bridge = function.at.bus == devices.secondary_bus;
    if (!bridge && !behind_bridge) present.push_back(function);
  }
  return present;
}

}  // namespace story
