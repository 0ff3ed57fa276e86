#include "tools/image_coverage/recorded_blocks.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>

namespace image_coverage {

RecordedBlocks ReadRecords(const std::string &folder) {
  RecordedBlocks blocks;
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) return blocks;
  for (dirent *entry; (entry = readdir(dir)) != nullptr;) {
    const std::string name = entry->d_name;
    if (name.rfind("blocks-", 0) != 0) continue;
    std::ifstream file(folder + "/" + name);
    std::string image, copy, rva;
    uint32_t bytes;
    while (file >> image >> copy >> rva >> bytes)
      blocks[{image, copy}].push_back({uint32_t(std::stoul(rva, nullptr, 16)), bytes});
  }
  closedir(dir);
  return blocks;
}

std::set<uint32_t> ExecutedInstructions(const std::vector<Instruction> &instructions,
                                        const std::vector<Block> &blocks) {
  std::set<uint32_t> executed;
  for (const Block &block : blocks) {
    for (auto it = std::lower_bound(instructions.begin(), instructions.end(), block.rva,
                                    [](const Instruction &i, uint32_t rva) { return i.rva < rva; });
         it != instructions.end() && it->rva < block.rva + block.bytes; ++it)
      executed.insert(it->rva);
  }
  return executed;
}

}  // namespace image_coverage
