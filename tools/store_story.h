// The resume script store's part of the boot story: the SMM copy, boot-time appends, both lock
// points, run-time appends in SMM, the table and the vault's entries, and the resume from S3.
#pragma once

#include "sim/board.h"
#include "tools/story_report.h"

namespace story {

// Runs after the DXE copy of PlatformHookDxe has started (the board's first loaded copy).
void TellStoreStory(sim::Board &board, Report &report);

}  // namespace story
