/*
 * Fetches a trapped call's arguments one by one; callers must ask in declaration order, because
 * each read moves the position on.
 */
#include "sim/backends/image/trap_args.h"

namespace sim::image {

uint64_t TrapArgReader::Next(int bytes, bool pointer) {
  uint64_t value = 0;
  if (x64_) {
    static constexpr int kRegisters[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
    if (index_ < 4) {
      uc_reg_read(uc_, kRegisters[index_], &value);
    } else {
      // Past the return address and the four-slot shadow space.
      uc_mem_read(uc_, sp_ + 8 + 8 * uint64_t(index_), &value, 8);
    }
    ++index_;
  } else {
    const uint64_t width = (pointer || bytes < 8) ? 4 : 8;
    uc_mem_read(uc_, sp_ + 4 + offset_, &value, width);
    offset_ += width;
  }
  // Shifting by 64 would be undefined, so 8-byte values skip the mask; narrower ones lose leftover
  // high bits.
  return bytes == 8 ? value : value & ((uint64_t(1) << (8 * bytes)) - 1);
}

}  // namespace sim::image
