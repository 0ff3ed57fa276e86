// The boot story's verdict on the resume from S3: whether every register it programmed (and the
// board held) reads back as programmed.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/board.h"
#include "tools/report/story_report.h"

namespace story {

// Lists each register not back, then the count and the verdict; true when all came back.
bool TellS3Verdict(sim::Board &board, Report &report,
                   const std::vector<std::pair<uint32_t, uint32_t>> &programmed);

}  // namespace story
