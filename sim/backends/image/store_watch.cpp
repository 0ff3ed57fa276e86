// The store watch: every store module code makes into a watched range, at its width.
#include "sim/backends/image/emulated_cpu.h"

namespace sim::image {

void EmulatedCpu::WatchStores(uint64_t base, uint64_t size, std::vector<WatchedStore> *sink) {
  if (size == 0) return;
  store_sink_ = sink;
  uc_hook hook;
  Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(OnWatchedStore), this, base,
                    base + size - 1),
        "watch stores");
}

void EmulatedCpu::OnWatchedStore(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t value,
                                 void *self) {
  const uint64_t mask = size >= 8 ? ~0ull : (1ull << (8 * size)) - 1;
  static_cast<EmulatedCpu *>(self)->store_sink_->push_back({address, size, uint64_t(value) & mask});
}

}  // namespace sim::image
