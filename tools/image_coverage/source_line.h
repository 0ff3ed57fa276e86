// Where an instruction of an image comes from in the sources: the one lookup the report uses.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "symbolizer/symbolizer.h"

namespace image_coverage {

// Reads the debug twins the build keeps beside the shipped images (`debug/` beside each set's
// images: the clang set's at the top of the build folder, the GCC set's under `gcc/`); an image
// without a twin has no source lines.
class SourceLines {
 public:
  SourceLines(std::string build, std::string symbolizer_tool)
      : build_(std::move(build)), symbolizer_(std::move(symbolizer_tool)) {}

  // "file:line" for the instruction at `rva` of `image` (relative to the build folder), or empty
  // when it is not known.
  std::string At(const std::string &image, uint32_t rva);
  // The whole place: the line and the routines it was inlined into, empty when not known.
  symbolizer::SourcePlace Place(const std::string &image, uint32_t rva);

 private:
  struct Twin {
    std::string path;  // empty when the image has none
    int64_t shift = 0;
  };
  const Twin &TwinOf(const std::string &image);

  std::string build_;
  symbolizer::Symbolizer symbolizer_;
  std::map<std::string, Twin> twins_;
};

}  // namespace image_coverage
