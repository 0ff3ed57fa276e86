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

namespace board_test {

inline std::vector<uint8_t> SmramOwnBytesBlanked(sim::Board &board,
                                                 size_t fresh_from = std::numeric_limits<size_t>::max()) {
  sim::PhysicalMemory &memory = board.memory();
  const uint8_t *smram = memory.Bytes(sim::kSmramBase, sim::kSmramSize);
  std::vector<uint8_t> bytes(smram, smram + sim::kSmramSize);
  auto blank = [&](uint64_t base, uint64_t length) {
    if (!memory.InSmram(base, length)) return;
    std::fill_n(bytes.begin() + (base - sim::kSmramBase), length, 0);
  };
  const uint64_t smm_record = board.GetPcd(board::kSmmScriptRecordToken);
  if (smm_record != 0) blank(smm_record, sizeof(board::ScriptTableRecord));
  const std::vector<sim::PhysicalMemory::Grant> &grants = memory.Grants();
  for (size_t i = 0; i < grants.size(); ++i) {
    if (grants[i].type == sim::kSmramCode || i >= fresh_from) blank(grants[i].base, grants[i].bytes);
  }
  return bytes;
}

}  // namespace board_test
