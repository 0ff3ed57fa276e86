// The resume script store's part of the boot story: the SMM copy, boot-time appends, both lock
// points, run-time appends in SMM, the table and the vault's entries, and the resume from S3.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board.h"
#include "tools/story_options.h"
#include "tools/story_report.h"

namespace story {

// The SMM copy when --smm-first started it before the DXE copy.
struct StoryCopies {
  const sim::LoadedModule *smm = nullptr;
};

struct StoryResult {
  bool smm_copy_started = false;
  bool registers_back = true;   // every register the story programmed came back after S3
  std::vector<uint8_t> script;  // the resume script table after the run-time appends
};

// --smm-first: starts the SMM copy before the DXE copy. The attempt is made in a child process
// first, so that a board that stops the run (a strict SMM faulting the copy) is reported instead
// of ending the story; only a copy that starts there is started on this board.
StoryCopies StartSmmCopyFirst(sim::Board &board, Report &report, const Options &options);

// Runs after the DXE copy of PlatformHookDxe has started (the board's first loaded DXE copy).
StoryResult TellStoreStory(sim::Board &board, Report &report, const Options &options, StoryCopies copies);

}  // namespace story
