// The volume library writes numbers in its messages as the host code does.
#pragma once

#include "sim/core/hex_text.h"

namespace volume {

using sim::Hex;

}  // namespace volume
