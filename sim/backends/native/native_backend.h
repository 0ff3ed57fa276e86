// The native back-end: the modules' host builds, one shared library copy per loaded module, so that
// two copies of a module keep separate state as two loaded images do in firmware.
#pragma once

#include <memory>

#include "sim/core/backend.h"

namespace sim {

std::unique_ptr<Backend> MakeNativeBackend();

}  // namespace sim
