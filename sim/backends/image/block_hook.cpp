// The block hook: what coverage of the images and the image fuzzers' feedback are built on.
#include "sim/backends/image/emulated_cpu.h"

namespace sim::image {

void EmulatedCpu::HookBlocks(BlockHook on_block) {
  if (block_hook_ != 0) uc_hook_del(uc_, block_hook_);
  block_hook_ = 0;
  on_block_ = std::move(on_block);
  if (on_block_) {
    Check(uc_hook_add(uc_, &block_hook_, UC_HOOK_BLOCK, reinterpret_cast<void *>(OnBlock), this, 1, 0),
          "hook blocks");
  }
  // Code translated before the change carries the old set of hooks. A processor that has run
  // nothing has none to discard, and the discard costs far more than most runs: every board that
  // records its blocks hooks them before its first call.
  if (translated_) Check(uc_ctl_flush_tlb(uc_), "discard translated code");
}

void EmulatedCpu::OnBlock(uc_engine *, uint64_t address, uint32_t size, void *self) {
  auto &cpu = *static_cast<EmulatedCpu *>(self);
  for (const Range &image : cpu.images_) {
    if (image.Holds(address)) return cpu.on_block_(address, size);
  }
}

}  // namespace sim::image
