#include "sim/core/flash.h"

#include <string>

#include "hostlib/hex_text.h"

namespace sim {

using hostlib::Failure;
using hostlib::Hex;
using hostlib::Result;

namespace {

constexpr uint64_t kFourGiB = uint64_t(1) << 32;

// Ranges are half-open, so neighbours may touch: 0x1000 bytes at 0x1000 and a part at 0x2000 do
// not overlap.
bool Overlaps(uint64_t base, uint64_t size, uint64_t other_base, uint64_t other_size) {
  return base < other_base + other_size && other_base < base + size;
}

}  // namespace

Result<const Flash::Part *> Flash::Map(uint64_t base, std::vector<uint8_t> bytes) {
  const uint64_t size = bytes.size();
  const std::string where = "flash at " + Hex(base) + " (" + Hex(size) + " bytes)";
  if (size == 0 || base % kPageSize != 0 || size % kPageSize != 0)
    return Failure(where + ": base and size must be non-zero multiples of a page");
  // Subtracting avoids a sum that could wrap. A part may end exactly at 4 GiB: base 0xFFFFF000
  // leaves room for 0x1000 bytes.
  if (base >= kFourGiB || size > kFourGiB - base) return Failure(where + ": reaches past 4 GiB");
  if (Overlaps(base, size, kArenaBase, kArenaSize)) return Failure(where + ": overlaps board memory");
  for (const Part &part : parts_) {
    if (Overlaps(base, size, part.base, part.bytes.size()))
      return Failure(where + ": overlaps the flash part at " + Hex(part.base));
  }
  // The pointer for physical memory must come from the stored part, since `bytes` has been moved
  // from.
  Part &part = parts_.emplace_back(Part{base, std::move(bytes)});
  memory_.AddFlash(part.base, part.bytes.data(), part.bytes.size());
  return &part;
}

const Flash::Part *Flash::PartAt(uint64_t address) const {
  for (const Part &part : parts_) {
    if (address >= part.base && address - part.base < part.bytes.size()) return &part;
  }
  return nullptr;
}

}  // namespace sim
