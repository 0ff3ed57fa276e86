// SMRAM as bytes for comparisons before and after an attack, with what SMM code may change itself
// blanked out: the SMM record, the SMRAM pages of the SMM copies' images and of the SMM stack, and
// any SMRAM handed out from grant `fresh_from` on (what SMM code allocated since).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace sim {

class Board;

// The ranges of SMRAM that SMM code may change itself.
std::vector<std::pair<uint64_t, uint64_t>> OwnSmramRanges(
    Board &board, size_t fresh_from = std::numeric_limits<size_t>::max());
// Blanks in `bytes` (SMRAM as it stood, from its first byte) what SMM code may change itself.
void BlankOwnSmram(Board &board, std::vector<uint8_t> &bytes);
std::vector<uint8_t> SmramBytes(Board &board);
std::vector<uint8_t> SmramOwnBytesBlanked(Board &board);

}  // namespace sim
