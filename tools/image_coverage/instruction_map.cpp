#include "tools/image_coverage/instruction_map.h"

#include <capstone/capstone.h>

#include <algorithm>

#include "hostlib/file_bytes.h"
#include "pecoff/coff_symbols.h"
#include "pecoff/pe_image.h"

namespace image_coverage {

namespace {

using hostlib::Failure;
using hostlib::Result;

struct Range {
  uint32_t rva, bytes;
};

// GCC's own .map is GNU ld's, which the map reader does not read: its images come with the
// unstripped link instead.
Result<pecoff::LinkerMap> ReadSymbols(const std::string &path) {
  const std::string stem = path.substr(0, path.size() - 4);
  if (const auto file = hostlib::ReadFileBytes(stem + ".symbols.efi"); file.ok())
    return pecoff::ReadCoffSymbols(*file);
  const auto text = hostlib::ReadFileText(stem + ".map");
  if (!text.ok()) return Failure(stem + " has neither a map nor an unstripped link");
  return pecoff::ReadLinkerMap(*text);
}

// The code input sections (".text", ".text$Name") of the executable sections; what else an
// executable section holds is the link's constants.
std::vector<Range> CodeRanges(const pecoff::PeImage &pe, const pecoff::LinkerMap &map) {
  std::vector<Range> code;
  for (const pecoff::MapPart &part : map.inputs.empty() ? map.parts : map.inputs) {
    if (part.section == 0 || part.section > pe.sections.size() || part.name.rfind(".text", 0) != 0) continue;
    const pecoff::PeSection &section = pe.sections[part.section - 1];
    const uint32_t size = std::min(section.virtual_size, section.raw_size);
    if (!section.executable || part.start >= size) continue;
    code.push_back(
        {uint32_t(section.rva + part.start), uint32_t(std::min<uint64_t>(part.length, size - part.start))});
  }
  std::sort(code.begin(), code.end(), [](const Range &a, const Range &b) { return a.rva < b.rva; });
  return code;
}

std::vector<Instruction> Disassemble(const pecoff::PeImage &pe, const std::vector<uint8_t> &file,
                                     const std::vector<Range> &code) {
  std::vector<Instruction> instructions;
  csh handle;
  if (cs_open(CS_ARCH_X86, pe.pe32_plus ? CS_MODE_64 : CS_MODE_32, &handle) != CS_ERR_OK) return instructions;
  cs_option(handle, CS_OPT_SKIPDATA, CS_OPT_ON);  // padding between routines is not code
  for (const Range &range : code) {
    uint32_t file_offset = 0;
    for (const pecoff::PeSection &section : pe.sections) {
      if (range.rva >= section.rva && range.rva < section.rva + section.virtual_size)
        file_offset = section.file_offset + (range.rva - section.rva);
    }
    cs_insn *insn = nullptr;
    const size_t count = cs_disasm(handle, file.data() + file_offset, range.bytes, range.rva, 0, &insn);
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

}  // namespace

Result<ImageCode> ReadImageCode(const std::string &path) {
  const auto file = hostlib::ReadFileBytes(path);
  if (!file.ok()) return Failure(path + " does not read");
  const auto pe = pecoff::ParsePe(*file);
  if (!pe.ok()) return Failure(path + ": " + pe.error());
  const auto map = ReadSymbols(path);
  if (!map.ok()) return Failure(path + ": " + map.error());
  return ImageCode{pecoff::IndexSymbols(*map), Disassemble(*pe, *file, CodeRanges(*pe, *map))};
}

std::string RoutineOf(const pecoff::SymbolMap &symbols, uint32_t rva) {
  const std::string name = pecoff::NameAt(symbols, rva);
  return name.substr(0, name.find('+'));
}

}  // namespace image_coverage
