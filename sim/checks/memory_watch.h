// Finds bytes of board memory that changed where no one was allowed to write. A watch remembers
// every page that had been handed out when it was made; at the check, those pages must hold what
// they held then and every other page must still be zero, except in the ranges handed out since
// (module memory, the board's own new tables, callers' buffers) and in ranges a test permits.
// Module code reached through host pointers (the native copies' own variables and stacks) lies
// outside board memory and is left to the sanitizers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/core/physical_memory.h"

namespace sim {

struct StrayWrite {
  uint64_t address;
  uint8_t before;
  uint8_t after;
};

class MemoryWatch {
 public:
  explicit MemoryWatch(PhysicalMemory &memory);

  // Writes into [base, base + length) are allowed: a buffer handed to module code.
  void Permit(uint64_t base, uint64_t length);
  // Looks only at [begin, end) from now on: a fuzzer's check has to be quick, and on a fresh
  // board everything that is handed out lies near the top of the arena.
  void ScanOnly(uint64_t begin, uint64_t end) { scan_begin_ = begin, scan_end_ = end; }
  // Up to `limit` bytes that changed outside everything allowed, lowest address first.
  std::vector<StrayWrite> Strays(size_t limit = 16) const;
  static std::string Describe(const std::vector<StrayWrite> &strays);

 private:
  bool Permitted(uint64_t address) const;
  bool PagePermitted(uint64_t page) const;

  PhysicalMemory &memory_;
  size_t grants_at_start_;
  std::map<uint64_t, std::vector<uint8_t>> pages_;        // page address -> its bytes at the start
  std::vector<std::pair<uint64_t, uint64_t>> permitted_;  // [begin, end)
  uint64_t scan_begin_ = kArenaBase, scan_end_ = kArenaBase + kArenaSize;
};

}  // namespace sim
