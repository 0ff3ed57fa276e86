// What SMM code may not do to SMRAM, checked from the outside after a run: change a byte of it
// outside what SMM code may change itself, or let its bytes out. The guard plants distinctive
// canaries in SMRAM where an attacker would copy from (its first bytes, its free middle and the
// top of the SMM stack's room), takes SMRAM's bytes as they then stand, and after a run looks for
// every change and for the canaries wherever SMRAM's bytes could land outside it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class Board;

class SmramGuard {
 public:
  // Plants the canaries and takes SMRAM as the state a run is held to.
  explicit SmramGuard(Board &board);

  // One line per change: a run of SMRAM bytes changed outside the SMM record, the SMM copies'
  // pages and what was handed out since the guard was made; a canary found in board memory handed
  // out below SMRAM, in `also_search` (ranges of board memory) or in the vault's entries, which a
  // resume writes back.
  std::vector<std::string> Changes(const std::vector<std::pair<uint64_t, uint64_t>> &also_search = {}) const;

 private:
  Board &board_;
  std::vector<uint8_t> smram_;
  // SMRAM's pages that held only zeros: most of it, compared with one zero page that stays in the
  // cache instead of with their copies.
  std::vector<bool> zero_pages_;
  size_t grants_ = 0;
};

}  // namespace sim
