// A readable listing of a firmware volume: its files and their sections with their volume offsets and
// sizes, headers included.
#pragma once

#include <string>

#include "volume/volume_reader.h"

namespace fv_pack {

std::string ListVolume(const volume::Volume &volume);

}  // namespace fv_pack
