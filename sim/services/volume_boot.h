// Dispatch from the volume: the board boots from a firmware volume file as a platform boots from
// its flash part. The first call maps the file into flash at its address (read and execute only);
// each call then runs one phase's dispatchers over it: the PEI core's, or the DXE and SMM ones.
#pragma once

#include <cstdint>
#include <string>

#include "hostlib/result.h"
#include "sim/services/volume_files.h"
#include "volume/module_package.h"

namespace sim {

enum class BootPhase { kPei, kDxe };

// Maps the volume file into flash at `base` unless something is mapped there already.
hostlib::Result<const Flash::Part *> MapVolumeOnce(Flash &flash, const std::string &volume_path,
                                                   uint64_t base = volume::kDefaultVolumeBase);

hostlib::Result<Dispatch> DispatchFromVolume(const BootParts &parts, const std::string &volume_path,
                                             BootPhase phase, uint64_t base = volume::kDefaultVolumeBase);

// The first module the dispatch started of that kind in that mode, or nullptr.
const DispatchedModule *FindStarted(const Dispatch &dispatch, ModuleKind kind, CpuMode mode);

}  // namespace sim
