#include "sim/backends/image/block_record.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace sim::image {

std::unique_ptr<BlockRecord> BlockRecord::FromEnvironment() {
  const char *folder = std::getenv("BOARD_IMAGE_COVERAGE");
  if (folder == nullptr || folder[0] == '\0') return nullptr;
  return std::make_unique<BlockRecord>(std::string(folder) + "/blocks-" + std::to_string(getpid()) + ".txt");
}

BlockRecord::~BlockRecord() {
  if (blocks_.empty()) return;
  // Appended: every board of a test binary adds its blocks; the tool merges repeats.
  std::FILE *file = std::fopen(path_.c_str(), "a");
  if (file == nullptr) return;
  for (const auto &[image, copy, rva, bytes] : blocks_)
    std::fprintf(file, "%s %s %x %u\n", image.c_str(), copy.c_str(), rva, bytes);
  std::fclose(file);
}

}  // namespace sim::image
