// What the built images cost, measured by the emulator on the default board: every entry point
// and every hook slot (instructions executed inside the image, deepest stack), and the files'
// and sections' sizes. Exact and repeatable: the same build gives the same figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/backends/image/pe_image.h"

namespace measure {

struct ImageFigures {
  std::string file;
  uint64_t file_size = 0;
  sim::image::PeImage pe;
};

struct RoutineCost {
  std::string module;   // "PlatformHookDxe" or "PlatformMemDataPei"
  std::string routine;  // an entry point, or "slot N" with the case when a slot has several
  int slot = -1;        // the hook slot, -1 for an entry point
  uint64_t instructions = 0;
  uint64_t stack_bytes = 0;
};

struct ImageCosts {
  std::vector<ImageFigures> images;
  std::vector<RoutineCost> routines;
};

ImageCosts MeasureImageCosts();

// The figures as a table for people.
std::string FormatImageCosts(const ImageCosts &costs);

}  // namespace measure
