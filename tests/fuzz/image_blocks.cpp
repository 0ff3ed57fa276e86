#include "tests/fuzz/image_blocks.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "sim/backends/image/image_backend.h"
#include "sim/board.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

namespace {

// Room for each copy's image: block starts at the same offset of copies of one kind share a counter.
constexpr size_t kCopyRoom = 16 << 10;
enum Copy : size_t { kPei, kDxe, kDxeInSmm, kCopies };
constexpr size_t kCounters = kCopies * kCopyRoom;

// libFuzzer reads this section after every input as counters of its own.
__attribute__((section("__libfuzzer_extra_counters"))) uint8_t extra_counters[kCounters];

uint8_t reached[kCounters];

// Says at exit how many block starts the inputs of this process reached (scripts/fuzz.sh reads it).
struct ReachedReport {
  ~ReachedReport() {
    if (ImageBlocksReached() != 0) std::fprintf(stderr, "image blocks reached: %zu\n", ImageBlocksReached());
  }
} report;

// Mapped at start-up, before the fuzzer forks a prepared board's process, so that every one of
// them and their children count into the same pages.
uint8_t *const shared_counts = [] {
  void *shared = mmap(nullptr, kCounters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) Broken("no shared memory for the block counters");
  return static_cast<uint8_t *>(shared);
}();

}  // namespace

void CountImageBlocks(sim::Board &board) {
  uint8_t *counts = shared_counts;
  auto &image = static_cast<sim::ImageBackend &>(board.backend());
  image.HookBlocks([&board, counts](uint64_t address, uint32_t) {
    for (const sim::LoadedModule &module : board.Modules()) {
      if (address < module.image_base || address - module.image_base >= module.image_size) continue;
      const Copy copy = module.kind == sim::ModuleKind::kPlatformMemDataPei ? kPei
                        : module.mode == sim::CpuMode::kSmm                 ? kDxeInSmm
                                                                            : kDxe;
      uint8_t &count = counts[copy * kCopyRoom + (address - module.image_base) % kCopyRoom];
      if (count != 0xFF) ++count;
      return;
    }
  });
}

void PublishImageBlocks() {
  uint8_t *counts = shared_counts;
  for (size_t i = 0; i < kCounters; ++i) {
    extra_counters[i] = counts[i];
    reached[i] |= counts[i] != 0;
  }
  std::memset(counts, 0, kCounters);
}

size_t ImageBlocksReached() {
  size_t count = 0;
  for (uint8_t hit : reached) count += hit;
  return count;
}

}  // namespace fuzz
