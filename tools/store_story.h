// The resume script store's part of the boot story: the SMM copy, boot-time appends, both lock
// points, run-time appends in SMM, the table and the vault's entries, and the resume from S3.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board.h"
#include "tools/report/story_report.h"
#include "tools/story_options.h"

namespace story {

// The SMM copy when it has started already: by --smm-first with the images, before the DXE copy,
// or by the SMM dispatcher in the DXE start-up.
struct StoryCopies {
  const sim::LoadedModule *smm = nullptr;
  uint64_t smm_status = 0;  // what its entry returned
  bool smm_first = false;   // started before the DXE copy (its start is told already)
};

struct StoryResult {
  bool smm_copy_started = false;
  bool registers_back = true;   // every register the story programmed came back after S3
  std::vector<uint8_t> script;  // the resume script table after the run-time appends
};

// --smm-first with the images: starts the SMM copy before the DXE copy. The attempt is made in a
// child process first, so that a board that stops the run (a strict SMM faulting the copy) is
// reported instead of ending the story; only a copy that starts there is started on this board.
StoryCopies StartSmmCopyFirst(sim::Board &board, Report &report, const Options &options);

// Runs after the DXE copy of PlatformHookDxe has started (the board's first loaded DXE copy); starts
// the SMM copy from its image when none has started yet and the options load from the images.
StoryResult TellStoreStory(sim::Board &board, Report &report, const Options &options, StoryCopies copies);

}  // namespace story
