// The DXE dispatcher and the SMM dispatcher, over the firmware volume in flash: the board lists its
// driver entries (and outside components) in some order, and the dispatchers start whichever is
// first in that list with its depex met, then evaluate the rest again from the first, until none
// can start. A DXE entry's DXE depex is evaluated against the DXE protocol database; an SMM entry's
// SMM depex against the SMM database and the DXE database, as an SMM dispatcher counts a GUID
// installed in either. The PE32 section is copied into boot memory for a DXE entry and into SMRAM
// for an SMM entry, so the order comes from the depex, not from the list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "firmware/guid.h"
#include "hostlib/result.h"
#include "sim/services/volume_files.h"

namespace sim {

struct DriverEntry {
  std::string name;
  EFI_GUID file;  // the driver file in the volume; unused for an outside component
  CpuMode mode;   // kNormal: started by the DXE dispatcher; kSmm: by the SMM dispatcher
  // Set for an outside component of the board: it has no depex and starts when its turn comes.
  std::function<void()> component;
};

// The volume's drivers in volume order: a DXE driver file for the DXE dispatcher, an SMM file for
// the SMM dispatcher, a combined file for both, its DXE entry listed first.
hostlib::Result<std::vector<DriverEntry>> VolumeDrivers(const Flash &flash, uint64_t volume_base);

// Refused, naming the file, for a driver without its depex section or PE32 section, or with a
// depex that does not decode (BEFORE, AFTER and SOR among them).
hostlib::Result<Dispatch> DispatchDrivers(const BootParts &parts, uint64_t volume_base,
                                          const std::vector<DriverEntry> &entries);

// The volume's drivers, as VolumeDrivers lists them, dispatched.
hostlib::Result<Dispatch> DispatchVolumeDrivers(const BootParts &parts, uint64_t volume_base);

}  // namespace sim
