/*
 * Sorts addresses into named regions and collects blocks in one list of the report, made when the
 * first block arrives. Blocks stay in the order of the calls, and nothing merges or drops repeated
 * ones.
 */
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

// The reference points into the report's member list, so use it at once: adding another top-level
// member may move it.
Json &MemoryMap(Report &report) {
  if (Json *map = report.FindTop("memory_map")) return *map;
  return report.Top("memory_map", Json::Array());
}

void MapBlock(Report &report, const std::string &name, uint64_t base, uint64_t size, std::string region) {
  if (region.empty()) region = RegionOf(base);
  MemoryMap(report).Add(
      Obj({{"region", Str(region)}, {"name", Str(name)}, {"base", Addr(base)}, {"size", Num(size)}}));
}

void MapImage(Report &report, const sim::LoadedModule &copy, const std::string &name) {
  const std::string region = RegionOf(copy.image_base);
  MemoryMap(report).Add(Obj({{"region", Str(region)},
                             {"name", Str(name)},
                             {"base", Addr(copy.image_base)},
                             {"size", Addr(copy.image_size)}}));
}

void MapBoard(Report &report) { MapBlock(report, "SMRAM", sim::kSmramBase, sim::kSmramSize, "SMRAM"); }

}  // namespace story
