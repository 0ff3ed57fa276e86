// Merges the image back-end's block records and prints the shipped images' instruction coverage
// per image, copy and routine, with every range no block reached.
#include <capstone/capstone.h>
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hostlib/file_bytes.h"
#include "pecoff/coff_symbols.h"
#include "pecoff/map_file.h"
#include "pecoff/pe_image.h"
#include "tools/image_coverage/lcov_tracefile.h"
#include "tools/image_coverage/source_line.h"

namespace {

struct Block {
  uint32_t rva, bytes;
};

// Blocks by image file and copy, from every record in `folder`.
std::map<std::pair<std::string, std::string>, std::vector<Block>> ReadRecords(const std::string &folder) {
  std::map<std::pair<std::string, std::string>, std::vector<Block>> blocks;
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

struct Instruction {
  uint32_t rva, size;
};

std::vector<Instruction> Disassemble(const pecoff::PeImage &pe, const std::vector<uint8_t> &file) {
  std::vector<Instruction> instructions;
  csh handle;
  if (cs_open(CS_ARCH_X86, pe.pe32_plus ? CS_MODE_64 : CS_MODE_32, &handle) != CS_ERR_OK) return instructions;
  cs_option(handle, CS_OPT_SKIPDATA, CS_OPT_ON);  // padding between routines is not code
  for (const pecoff::PeSection &section : pe.sections) {
    if (!section.executable) continue;
    const uint32_t size = std::min(section.virtual_size, section.raw_size);
    cs_insn *insn = nullptr;
    const size_t count = cs_disasm(handle, file.data() + section.file_offset, size, section.rva, 0, &insn);
    for (size_t i = 0; i < count; ++i) {
      if (insn[i].id == 0) continue;  // skipped data
      // int3 fill between routines.
      if (insn[i].size == 1 && insn[i].bytes[0] == 0xCC) continue;
      instructions.push_back({uint32_t(insn[i].address), insn[i].size});
    }
    cs_free(insn, count);
  }
  cs_close(&handle);
  return instructions;
}

// The COFF symbol table of GCC's unstripped link (NAME.symbols.efi), else the lld-link map beside
// a clang image (GCC's own .map is GNU ld's, which the map reader does not read); false when the
// image has neither.
bool ReadSymbols(const std::string &path, pecoff::SymbolMap &symbols) {
  const std::string stem = path.substr(0, path.size() - 4);
  if (const auto file = hostlib::ReadFileBytes(stem + ".symbols.efi"); file.ok()) {
    const auto read = pecoff::ReadCoffSymbols(*file);
    if (!read.ok()) return false;
    symbols = pecoff::IndexSymbols(*read);
    return true;
  }
  const auto text = hostlib::ReadFileText(stem + ".map");
  if (!text.ok()) return false;
  auto map = pecoff::ParseMap(*text);
  if (!map.ok()) return false;
  symbols = std::move(*map);
  return true;
}

std::string RoutineOf(const pecoff::SymbolMap &map, uint32_t rva) {
  const std::string name = pecoff::NameAt(map, rva);
  return name.substr(0, name.find('+'));
}

}  // namespace

int main(int argc, char **argv) {
  // --lcov FILE also writes the coverage as an lcov tracefile.
  const char *lcov_path = argc == 5 && std::string(argv[3]) == "--lcov" ? argv[4] : nullptr;
  if (argc != 3 && lcov_path == nullptr) {
    std::fprintf(stderr, "usage: image_coverage RECORD_FOLDER BUILD_FOLDER [--lcov FILE]\n");
    return 2;
  }
  image_coverage::LcovTracefile lcov;
  const std::string build = argv[2];
  image_coverage::SourceLines source_lines(build, IMAGE_COVERAGE_SYMBOLIZER);
  const auto records = ReadRecords(argv[1]);
  if (records.empty()) {
    std::fprintf(stderr, "image_coverage: no block records in %s\n", argv[1]);
    return 1;
  }
  for (const auto &[key, blocks] : records) {
    const auto &[image, copy] = key;
    const std::string path = build + "/" + image;
    const auto file = hostlib::ReadFileBytes(path);
    // The test-only images (the object-by-object link) are not shipped: not reported.
    if (!file.ok() || image.find("test-images/") != std::string::npos) {
      std::fprintf(stderr, "image_coverage: %s is no shipped image in %s, left out\n", image.c_str(),
                   build.c_str());
      continue;
    }
    const auto pe = pecoff::ParsePe(*file);
    pecoff::SymbolMap symbols;
    if (!pe.ok() || !ReadSymbols(path, symbols)) {
      std::fprintf(stderr, "image_coverage: %s or its symbols do not parse\n", path.c_str());
      return 1;
    }
    std::set<uint32_t> executed;  // instruction starts inside some block
    const std::vector<Instruction> instructions = Disassemble(*pe, *file);
    for (const Block &block : blocks) {
      for (auto it = std::lower_bound(instructions.begin(), instructions.end(), block.rva,
                                      [](const Instruction &i, uint32_t rva) { return i.rva < rva; });
           it != instructions.end() && it->rva < block.rva + block.bytes; ++it)
        executed.insert(it->rva);
    }
    std::map<std::string, std::pair<size_t, size_t>> routines;  // executed, total
    for (const Instruction &instruction : instructions) {
      auto &[done, total] = routines[RoutineOf(symbols, instruction.rva)];
      ++total;
      done += executed.count(instruction.rva);
    }
    std::printf("%s (%s): %zu of %zu instructions executed\n", image.c_str(), copy.c_str(), executed.size(),
                instructions.size());
    for (const auto &[routine, counts] : routines)
      std::printf("  %-40s %5zu / %5zu\n", routine.c_str(), counts.first, counts.second);
    // Ranges of instructions no block reached.
    for (size_t i = 0; i < instructions.size();) {
      if (executed.count(instructions[i].rva)) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < instructions.size() && !executed.count(instructions[end].rva)) ++end;
      const Instruction &last = instructions[end - 1];
      const std::string line = source_lines.At(image, instructions[i].rva);
      std::printf("  not executed: %s .. %s (%zu instructions)%s%s\n",
                  pecoff::NameAt(symbols, instructions[i].rva).c_str(),
                  pecoff::NameAt(symbols, last.rva).c_str(), end - i, line.empty() ? "" : " at ",
                  line.c_str());
      i = end;
    }
    if (lcov_path == nullptr) continue;
    std::vector<image_coverage::TracedInstruction> traced;
    for (size_t i = 0; i < instructions.size(); ++i)
      traced.push_back(
          {instructions[i].rva, executed.count(instructions[i].rva) != 0,
           i == 0 || RoutineOf(symbols, instructions[i].rva) != RoutineOf(symbols, instructions[i - 1].rva)});
    lcov.AddCopy(source_lines, image, copy, traced);
  }
  if (lcov_path != nullptr) {
    std::ofstream file(lcov_path);
    file << lcov.Text();
    if (!file.flush()) {
      std::fprintf(stderr, "image_coverage: cannot write %s\n", lcov_path);
      return 1;
    }
  }
  return 0;
}
