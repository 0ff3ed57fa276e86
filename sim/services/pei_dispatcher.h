// The PEI core's dispatcher: walks the firmware volume that lies in flash, finds its PEIM files,
// evaluates each one's PEI depex against the PPI database and starts the TE image in place, where
// it lies in flash, with no copy and no relocation. After every start it evaluates the files still
// waiting again, from the first, until none can start.
#pragma once

#include <cstdint>

#include "hostlib/result.h"
#include "sim/services/volume_files.h"

namespace sim {

// Refused, naming the file, for a PEIM without a TE section or a depex that does not decode, and
// for a TE whose ImageBase is not the address its RVA 0 stands for where it lies: flash cannot be
// patched, so such an image was rebased for another place and must be rebased again.
hostlib::Result<Dispatch> DispatchPeims(const BootParts &parts, uint64_t volume_base);

}  // namespace sim
