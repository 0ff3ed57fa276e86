// The volume library reports what it refuses with the host code's one error style.
#pragma once

#include "sim/core/result.h"

namespace volume {

using sim::Failure;
using sim::Result;

}  // namespace volume
