/*
 * Carves zeroed pieces from page runs by advancing a cursor; pieces are not given back.
 */
#include "sim/core/board_data.h"

#include <cstring>

#include "sim/core/fatal.h"

namespace sim {

uint64_t BoardData::Allocate(uint64_t size) {
  // Rounds 20 up to 32, keeping the next piece aligned.
  size = (size + 15) & ~uint64_t(15);
  if (next_ + size > end_) {
    // The spare pages serve later requests; the old run's remainder is abandoned.
    const uint64_t pages = (size + kPageSize - 1) / kPageSize + 3;
    next_ = memory_.AllocatePages(pages, EfiBootServicesData);
    if (next_ == 0) Fatal("board", "out of memory for its own tables");
    end_ = next_ + pages * kPageSize;
    std::memset(memory_.Bytes(next_, pages * kPageSize), 0, pages * kPageSize);
  }
  const uint64_t address = next_;
  next_ += size;
  memory_.NoteGrant(address, size, EfiBootServicesData);
  return address;
}

}  // namespace sim
