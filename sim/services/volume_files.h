// What the board's dispatchers share about the firmware volume in flash: reading it where it lies,
// naming a file for the record, knowing which of our modules a file holds, and evaluating one of
// its depex sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostlib/result.h"
#include "sim/core/backend.h"
#include "sim/core/flash.h"
#include "sim/core/module_runner.h"
#include "sim/services/dxe_core.h"
#include "sim/services/pei_core.h"
#include "sim/services/smm_foundation.h"
#include "volume/depex.h"
#include "volume/volume_reader.h"

namespace sim {

// What the dispatchers use: the flash the volume lies in, the runner that loads and starts a
// module, and the cores whose databases a depex names.
struct BootParts {
  Flash &flash;
  ModuleRunner &runner;
  PeiCore &pei;
  DxeCore &dxe;
  SmmFoundation &smm;
};

// What a dispatcher started, in order, and what still waited for its depex when it gave up.
struct DispatchedModule {
  std::string name;                  // the file's name; an outside component's for one
  CpuMode mode;                      // where it ran: kSmm for the SMM dispatcher's starts
  const LoadedModule *module;        // nullptr for an outside component
  uint64_t status;                   // what its entry returned (at the PEI width for a PEIM)
  std::vector<std::string> waiting;  // listed before it, with their depex not met when it started
};
struct Dispatch {
  std::vector<DispatchedModule> started;
  std::vector<std::string> never_started;  // depex never met
};

// Maps the volume file at `path` into the board's flash at `base`, read and execute only, as the
// platform's flash part holds it.
hostlib::Result<const Flash::Part *> MapVolumeFile(Flash &flash, const std::string &path, uint64_t base);

// The volume that lies in the board's flash at `base`, checked whole. It points into the flash
// part's bytes, which stay where they are for the board's life.
hostlib::Result<volume::Volume> ReadFlashVolume(const Flash &flash, uint64_t base);

// The file's user-interface name, or its GUID when it has none.
std::string FileName(const volume::VolumeFile &file);

// Which of our modules the file holds, by its name; refused for any other file (the back-ends know
// only our two modules).
hostlib::Result<ModuleKind> ModuleOfFile(const volume::VolumeFile &file);

// The file's depex section of that type evaluated; refused, naming the file, when the section is
// missing (no dispatcher of ours guesses what a missing depex means) or does not decode (BEFORE,
// AFTER and SOR among them).
hostlib::Result<bool> EvaluateFileDepex(const volume::VolumeFile &file, uint8_t section_type,
                                        const volume::GuidPresent &present);

}  // namespace sim
