/*
 * Fills a table in board memory with service addresses; a later write to an offset replaces the
 * earlier one, so Unsupported must come before the Bind calls for the same members.
 */
#include "sim/core/service_table.h"

namespace sim {

ServiceTable &ServiceTable::Unsupported(const BoundService &unsupported, uint64_t first, uint64_t end) {
  const uint64_t address = services_.Bind(unsupported);
  // With width_ 4, first 0 and end 16 this fills offsets 0, 4, 8 and 12.
  for (uint64_t offset = first; offset < end; offset += uint64_t(width_)) Put(offset, address);
  return *this;
}

ServiceTable &ServiceTable::Unsupported(const BoundService &unsupported,
                                        std::initializer_list<uint64_t> members) {
  const uint64_t address = services_.Bind(unsupported);
  for (uint64_t offset : members) Put(offset, address);
  return *this;
}

ServiceTable &ServiceTable::Bind(uint64_t offset, const BoundService &service) {
  Put(offset, services_.Bind(service));
  return *this;
}

}  // namespace sim
