// The blocks a run with BOARD_IMAGE_COVERAGE recorded (sim/backends/image/block_record.h), merged,
// and the instructions they ran.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/image_coverage/instruction_map.h"

namespace image_coverage {

struct Block {
  uint32_t rva, bytes;
};

// Blocks by image file (relative to the build folder) and copy, from every record in `folder`.
using RecordedBlocks = std::map<std::pair<std::string, std::string>, std::vector<Block>>;
RecordedBlocks ReadRecords(const std::string &folder);

// The starts of the instructions some block reached.
std::set<uint32_t> ExecutedInstructions(const std::vector<Instruction> &instructions,
                                        const std::vector<Block> &blocks);

}  // namespace image_coverage
