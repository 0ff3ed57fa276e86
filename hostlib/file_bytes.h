// A whole file's bytes, for the loaders and the tools that read images, maps, tables and volumes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostlib/result.h"

namespace hostlib {

// Fails with "<path>: cannot read: <the system's reason>", a folder included.
Result<std::vector<uint8_t>> ReadFileBytes(const std::string &path);

// The same bytes as text, for linker maps.
Result<std::string> ReadFileText(const std::string &path);

}  // namespace hostlib
