// A whole file's bytes, for the loaders and the tools that read images, maps and tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/result.h"

namespace sim {

// Fails with "cannot read <path>".
Result<std::vector<uint8_t>> ReadFileBytes(const std::string &path);

}  // namespace sim
