// SMRAM as bytes for comparisons before and after an attack, with what SMM code may change itself
// blanked out: the SMM record, the SMRAM pages of the SMM copies' images and of the SMM stack, and
// any SMRAM handed out from grant `fresh_from` on (what SMM code allocated since).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "sim/board.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"

namespace sim {

// The ranges of SMRAM that SMM code may change itself.
inline std::vector<std::pair<uint64_t, uint64_t>> OwnSmramRanges(
    Board &board, size_t fresh_from = std::numeric_limits<size_t>::max()) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // base, length
  const uint64_t smm_record = board.GetPcd(formats::kSmmScriptRecordToken);
  if (smm_record != 0) ranges.push_back({smm_record, sizeof(formats::ScriptTableRecord)});
  const std::vector<PhysicalMemory::Grant> &grants = board.memory().Grants();
  for (size_t i = 0; i < grants.size(); ++i) {
    if (grants[i].type == kSmramCode || i >= fresh_from) ranges.push_back({grants[i].base, grants[i].bytes});
  }
  return ranges;
}

// Blanks in `bytes` (SMRAM as it stood, from its first byte) what SMM code may change itself.
inline void BlankOwnSmram(Board &board, std::vector<uint8_t> &bytes) {
  for (const auto &[base, length] : OwnSmramRanges(board)) {
    if (board.memory().InSmram(base, length)) std::fill_n(bytes.begin() + (base - kSmramBase), length, 0);
  }
}

inline std::vector<uint8_t> SmramBytes(Board &board) {
  const uint8_t *smram = board.memory().Bytes(kSmramBase, kSmramSize);
  return std::vector<uint8_t>(smram, smram + kSmramSize);
}

inline std::vector<uint8_t> SmramOwnBytesBlanked(Board &board) {
  std::vector<uint8_t> bytes = SmramBytes(board);
  BlankOwnSmram(board, bytes);
  return bytes;
}

}  // namespace sim
