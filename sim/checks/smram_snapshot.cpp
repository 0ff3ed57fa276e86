/*
 * Collects the parts of SMRAM that SMM code may change and makes copies of SMRAM with those parts
 * zeroed. Two such copies, taken before and after a run, then differ only where something else
 * changed.
 */
#include "sim/checks/smram_snapshot.h"

#include <algorithm>

#include "sim/board.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"

namespace sim {

std::vector<std::pair<uint64_t, uint64_t>> OwnSmramRanges(Board &board, size_t fresh_from) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // base, length
  const uint64_t smm_record = board.GetPcd(formats::kSmmScriptRecordToken);
  if (smm_record != 0) ranges.push_back({smm_record, sizeof(formats::ScriptTableRecord)});
  const std::vector<PhysicalMemory::Grant> &grants = board.memory().Grants();
  for (size_t i = 0; i < grants.size(); ++i) {
    // With the default fresh_from no index reaches it, so only code grants count.
    if (grants[i].type == kSmramCode || i >= fresh_from) ranges.push_back({grants[i].base, grants[i].bytes});
  }
  return ranges;
}

void BlankOwnSmram(Board &board, std::vector<uint8_t> &bytes) {
  for (const auto &[base, length] : OwnSmramRanges(board)) {
    // Fresh grants can lie outside SMRAM; for those the offset from kSmramBase would not fall
    // inside the buffer.
    if (board.memory().InSmram(base, length)) std::fill_n(bytes.begin() + (base - kSmramBase), length, 0);
  }
}

std::vector<uint8_t> SmramBytes(Board &board) {
  const uint8_t *smram = board.memory().Bytes(kSmramBase, kSmramSize);
  return std::vector<uint8_t>(smram, smram + kSmramSize);
}

std::vector<uint8_t> SmramOwnBytesBlanked(Board &board) {
  std::vector<uint8_t> bytes = SmramBytes(board);
  BlankOwnSmram(board, bytes);
  return bytes;
}

}  // namespace sim
