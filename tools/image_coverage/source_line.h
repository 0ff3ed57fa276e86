// Where an instruction of an image comes from in the sources: the one lookup the report uses.
#pragma once

#include <cstdint>
#include <string>

namespace image_coverage {

// "file:line" for the instruction at `rva` of `image` (a path), or empty when it is not known.
std::string SourceLine(const std::string &image, uint32_t rva);

}  // namespace image_coverage
