// The boot's steps in the order the story tells them, from PEI to the resume from S3, on one
// board; the chapters told on their own come after (chapter_table.h).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board.h"
#include "tools/boot_story/options.h"
#include "tools/report/story_report.h"

namespace story {

struct StoryResult {
  bool smm_copy_started = false;
  bool registers_back = true;   // every register the story programmed came back after S3
  std::vector<uint8_t> script;  // the resume script table after the run-time appends
};

StoryResult TellBoot(sim::Board &board, Report &report, const Options &options);

}  // namespace story
