// Coverage feedback from the emulated CPU for the image fuzzers: one libFuzzer extra counter for
// every place a basic block of a shipped image can start, per image and copy (the PEI image, the
// DXE image outside SMM, its copy in SMM). The counts live in memory shared with forked children,
// so a run in a child process still tells libFuzzer which blocks it reached.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {
class Board;
}

namespace fuzz {

// Hooks the board's image back-end: from now on every block module code enters is counted.
void CountImageBlocks(sim::Board &board);
// Hands the counts since the last call to libFuzzer and clears them; call once per input, after it ran.
void PublishImageBlocks();
// How many counters any input has reached so far.
size_t ImageBlocksReached();

}  // namespace fuzz
