#include "tools/story_map.h"

#include "firmware/pci.h"
#include "sim/core/physical_memory.h"

namespace story {

namespace {
// The image back-end maps flash, where the PEI image runs in place, below 4 GiB from here.
constexpr uint64_t kFlashFloor = 0xFF000000;
}  // namespace

// Subtracting the base before comparing with the size avoids overflow at the end of a range.
// Outside SMRAM and the arena, 0xFF000000 is "flash", 0xFEFFFFFF is "device" and 0x100000000 is
// "host".
std::string RegionOf(uint64_t address) {
  if (address >= sim::kSmramBase && address - sim::kSmramBase < sim::kSmramSize) return "SMRAM";
  if (address >= sim::kArenaBase && address - sim::kArenaBase < sim::kArenaSize) return "memory";
  if (address >= kFlashFloor && address < (1ull << 32)) return "flash";
  if (address >= (1ull << 32)) return "host";
  return "device";
}

void MapBlock(Report &report, Report::BlockKind kind, const std::string &name, uint64_t base, uint64_t size,
              std::string region) {
  if (region.empty()) region = RegionOf(base);
  report.AddBlock({kind, std::move(region), name, base, size, false});
}

void MapImage(Report &report, const sim::LoadedModule &copy, const std::string &name) {
  report.AddBlock(
      {Report::BlockKind::kImage, RegionOf(copy.image_base), name, copy.image_base, copy.image_size, true});
}

void MapBoard(Report &report) {
  MapBlock(report, Report::BlockKind::kSmram, "SMRAM", sim::kSmramBase, sim::kSmramSize, "SMRAM");
}

}  // namespace story
