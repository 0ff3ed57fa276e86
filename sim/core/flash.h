// The board's flash below 4 GiB: parts mapped at their addresses, to be read and executed only.
// The board owns their bytes, which never move: physical memory reads them on the board's behalf,
// and the image back-end maps the very same bytes into the emulated machine without write access.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "hostlib/result.h"
#include "sim/core/physical_memory.h"

namespace sim {

class Flash {
 public:
  struct Part {
    uint64_t base;
    std::vector<uint8_t> bytes;
  };

  explicit Flash(PhysicalMemory &memory) : memory_(memory) {}

  // Refused when base or size is not a multiple of a page, the part reaches past 4 GiB, or it
  // overlaps board memory or another part.
  hostlib::Result<const Part *> Map(uint64_t base, std::vector<uint8_t> bytes);
  // The part that holds `address`, or nullptr.
  const Part *PartAt(uint64_t address) const;

 private:
  PhysicalMemory &memory_;
  std::deque<Part> parts_;  // a deque: mapped bytes stay where they are
};

}  // namespace sim
