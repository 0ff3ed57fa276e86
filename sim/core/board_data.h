// Board memory the board itself needs (its tables, handles, events, descriptors it hands to module
// code): boot services data pages carved into 16-byte-aligned pieces, each noted as a grant.
#pragma once

#include <cstdint>

#include "sim/core/physical_memory.h"

namespace sim {

class BoardData {
 public:
  explicit BoardData(PhysicalMemory &memory) : memory_(memory) {}

  // Zeroed; a board that runs out of memory for its own tables stops the run.
  uint64_t Allocate(uint64_t size);
  // A handle: 16 bytes of board data nobody reads.
  uint64_t NewHandle() { return Allocate(16); }

 private:
  PhysicalMemory &memory_;
  uint64_t next_ = 0, end_ = 0;
};

}  // namespace sim
