// A whole file's bytes, for the loaders and the tools that read images, maps and tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostlib/result.h"

namespace hostlib {

// Fails with "cannot read <path>".
Result<std::vector<uint8_t>> ReadFileBytes(const std::string &path);

}  // namespace hostlib
