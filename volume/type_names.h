// Readable names of file and section types, for messages and listings.
#pragma once

#include <cstdint>
#include <string>

namespace volume {

std::string FileTypeName(uint8_t type);
std::string SectionTypeName(uint8_t type);

}  // namespace volume
