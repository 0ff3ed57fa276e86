#include "sim/services/volume_boot.h"

#include "sim/services/driver_dispatcher.h"
#include "sim/services/pei_dispatcher.h"

namespace sim {

using hostlib::Result;

Result<const Flash::Part *> MapVolumeOnce(Flash &flash, const std::string &volume_path, uint64_t base) {
  if (const Flash::Part *part = flash.PartAt(base)) return part;
  return MapVolumeFile(flash, volume_path, base);
}

Result<Dispatch> DispatchFromVolume(const BootParts &parts, const std::string &volume_path, BootPhase phase,
                                    uint64_t base) {
  const Result<const Flash::Part *> mapped = MapVolumeOnce(parts.flash, volume_path, base);
  if (!mapped.ok()) return mapped.failure();
  return phase == BootPhase::kPei ? DispatchPeims(parts, base) : DispatchVolumeDrivers(parts, base);
}

// The first match wins; null means no such module was started.
const DispatchedModule *FindStarted(const Dispatch &dispatch, ModuleKind kind, CpuMode mode) {
  for (const DispatchedModule &started : dispatch.started) {
    if (started.module != nullptr && started.module->kind == kind && started.mode == mode) return &started;
  }
  return nullptr;
}

}  // namespace sim
