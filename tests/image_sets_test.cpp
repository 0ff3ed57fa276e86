// Each compiler's build of the two images, read from its files: the shape a loader needs (machine,
// subsystem, relocations, no import table, no debug directory, no section both writable and
// executable), the PEI image's TE in that build's own volume, and the symbols the image back-end
// finds them by. Reads built files, so no back-end.
#if defined(BOARD_HAVE_IMAGE_BACKEND)

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pecoff/coff_symbols.h"
#include "pecoff/map_file.h"
#include "pecoff/pe_format.h"
#include "pecoff/pe_image.h"
#include "sim/backends/image_sets.h"
#include "tests/volume_test_support.h"

namespace {

using volume_test::Get;
using volume_test::ReadBytes;

constexpr uint16_t kEfiBootServiceDriver = 11;
constexpr uint32_t kImportDirectory = 1;

struct CompilerCase {
  const char *name;
  sim::ImageCompiler compiler;
  uint64_t te_budget;  // bytes, header included
};

void PrintTo(const CompilerCase &c, std::ostream *out) { *out << c.name; }

// The GCC image's TE, header included, when that build joined; clang's is volume_te_test.cpp's.
constexpr uint64_t kGccTeBudget = 1024;

std::vector<CompilerCase> BuiltSets() {
  std::vector<CompilerCase> sets = {{"clang", sim::ImageCompiler::kClang, 856}};
  if (sim::kHaveGccImages) sets.push_back({"gcc", sim::ImageCompiler::kGcc, kGccTeBudget});
  return sets;
}

// The optional header's data directory `index`, read from the file's own headers.
pecoff::DataDirectory Directory(const std::vector<uint8_t> &file, uint32_t index) {
  const uint32_t coff = Get<uint32_t>(file, offsetof(pecoff::DosHeader, NewHeaderOffset));
  const uint64_t optional = coff + sizeof(pecoff::CoffHeader);
  const bool plus = Get<uint16_t>(file, optional) == pecoff::kMagicPe32Plus;
  const uint64_t count_at =
      optional + (plus ? pecoff::kPe32PlusDirectoryCountOffset : pecoff::kPe32DirectoryCountOffset);
  if (index >= Get<uint32_t>(file, count_at)) return {};
  return Get<pecoff::DataDirectory>(file, count_at + 4 + index * sizeof(pecoff::DataDirectory));
}

class ImageSetTest : public ::testing::TestWithParam<CompilerCase> {
 protected:
  const sim::ImageSet &set() const { return sim::ImagesOf(GetParam().compiler); }
  pecoff::LinkerMap Symbols(const char *path) const {
    if (set().symbols_in_image) {
      auto read = pecoff::ReadCoffSymbols(ReadBytes(path));
      EXPECT_TRUE(read.ok()) << read.error();
      return read.ok() ? *read : pecoff::LinkerMap{};
    }
    auto read = pecoff::ReadLinkerMap(volume_test::ReadText(path));
    EXPECT_TRUE(read.ok()) << read.error();
    return read.ok() ? *read : pecoff::LinkerMap{};
  }
};

TEST_P(ImageSetTest, ImagesHaveTheShapeLoadersAccept) {
  const struct {
    const char *path;
    bool x64;
  } images[] = {{set().dxe_image, true}, {set().dxe_units_image, true}, {set().pei_image, false}};
  for (const auto &image : images) {
    SCOPED_TRACE(image.path);
    const std::vector<uint8_t> file = ReadBytes(image.path);
    const auto pe = pecoff::ParsePe(file);
    ASSERT_TRUE(pe.ok()) << pe.error();
    EXPECT_EQ(pe->pe32_plus, image.x64);
    EXPECT_EQ(pe->machine, image.x64 ? pecoff::kMachineX64 : pecoff::kMachineIa32);
    EXPECT_EQ(pe->subsystem, kEfiBootServiceDriver);
    EXPECT_FALSE(pe->relocations.empty()) << "a loader could not place it anywhere but its preferred base";
    EXPECT_EQ(Directory(file, kImportDirectory).Size, 0u) << "an import table, which nothing can satisfy";
    EXPECT_EQ(pe->debug_directory.size, 0u);
    EXPECT_EQ(Directory(file, kImportDirectory).VirtualAddress, 0u);
    const std::set<std::string> known = {".text", ".rdata", ".data", ".bss", ".reloc"};
    for (const pecoff::PeSection &section : pe->sections) {
      SCOPED_TRACE(section.name);
      EXPECT_TRUE(known.count(section.name)) << "a section no loader here expects";
      EXPECT_FALSE(section.writable && section.executable);
      if (!image.x64) EXPECT_FALSE(section.writable) << "the PEI image runs from flash";
    }
  }
}

// The PEI image of each build becomes a TE in that build's volume that runs where it lies.
TEST_P(ImageSetTest, PeiImageRunsInPlaceAsATeOfItsVolume) {
  const std::vector<uint8_t> pei = ReadBytes(set().pei_image);
  const auto pe = pecoff::ParsePe(pei);
  ASSERT_TRUE(pe.ok()) << pe.error();
  EXPECT_TRUE(pecoff::RebaseInPlace(*pe, pei, 0xFFF00000).ok());
  const auto te = volume_test::FindPeimTe(ReadBytes(set().volume));
  ASSERT_TRUE(te.ok()) << te.error();
  EXPECT_LE(te->bytes.size(), GetParam().te_budget);
}

// What the image back-end looks routines and variables up by: the entry points, the slots' routines
// and the variables tests read, each inside a section of the image it names.
TEST_P(ImageSetTest, SymbolsNameWhatTheBackEndLooksUp) {
  const struct {
    const char *image, *symbols;
    std::vector<std::string> names;
  } cases[] = {
      {set().dxe_image,
       set().dxe_symbols,
       {"PlatformHookDxeEntry", "HookAnswerFalse", "DriverTables", "ScriptReserveEntry", "ScriptSyncEntry",
        "ScriptCloseTable", "HookClearRecord"}},
      {set().pei_image, set().pei_symbols, {"_PlatformMemDataPeiEntry", "_MemoryDataTable"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.symbols);
    const auto pe = pecoff::ParsePe(ReadBytes(c.image));
    ASSERT_TRUE(pe.ok()) << pe.error();
    const pecoff::SymbolMap map = pecoff::IndexSymbols(Symbols(c.symbols));
    EXPECT_EQ(map.preferred_base, pe->image_base);
    for (const std::string &name : c.names) {
      SCOPED_TRACE(name);
      const auto found = map.rvas.find(name);
      ASSERT_NE(found, map.rvas.end());
      bool inside = false;
      for (const pecoff::PeSection &section : pe->sections) {
        inside |= found->second >= section.rva &&
                  found->second - section.rva < std::max(section.virtual_size, section.raw_size);
      }
      EXPECT_TRUE(inside);
    }
    if (std::string(c.names[0]) == "PlatformHookDxeEntry") EXPECT_EQ(map.rvas.at(c.names[0]), pe->entry_rva);
  }
}

INSTANTIATE_TEST_SUITE_P(Compilers, ImageSetTest, ::testing::ValuesIn(BuiltSets()),
                         [](const ::testing::TestParamInfo<CompilerCase> &info) {
                           return std::string(info.param.name);
                         });

// The COFF symbol table of the GCC link agrees with GNU ld's own map: every global symbol the map
// places, the table places at the same address. An independent reading of the same link.
TEST(CoffSymbolsTest, AgreeWithGnuLdsMap) {
  if (!sim::kHaveGccImages) GTEST_SKIP() << "no GCC images (mingw-w64 GCC is not installed)";
  const sim::ImageSet &gcc = sim::ImagesOf(sim::ImageCompiler::kGcc);
  for (const char *symbols : {gcc.dxe_symbols, gcc.dxe_units_symbols, gcc.pei_symbols}) {
    SCOPED_TRACE(symbols);
    const auto read = pecoff::ReadCoffSymbols(ReadBytes(symbols));
    ASSERT_TRUE(read.ok()) << read.error();
    const pecoff::SymbolMap table = pecoff::IndexSymbols(*read);
    std::string map_path = symbols;
    map_path.replace(map_path.rfind(".symbols.efi"), std::string(".symbols.efi").size(), ".map");
    const std::string map = volume_test::ReadText(map_path);
    // "                0x0000000140001000                PlatformHookDxeEntry"
    const std::regex symbol_line(R"( +0x([0-9a-f]+) +([A-Za-z_][A-Za-z0-9_]*))");
    int compared = 0;
    std::istringstream lines(map);
    for (std::string line; std::getline(lines, line);) {
      std::smatch fields;
      if (!std::regex_match(line, fields, symbol_line)) continue;
      // GNU ld's map gives IA-32 C names without the leading underscore the table keeps.
      auto found = table.rvas.find(fields[2].str());
      if (found == table.rvas.end()) found = table.rvas.find("_" + fields[2].str());
      if (found == table.rvas.end()) continue;  // a linker-made symbol (__image_base__ and the like)
      ++compared;
      EXPECT_EQ(table.preferred_base + found->second, std::stoull(fields[1].str(), nullptr, 16)) << fields[2];
    }
    EXPECT_GT(compared, 3) << "the map lists no global symbol the table has; has its layout changed?";
  }
}

// The shipped image has no symbol table, and a table that runs past the file is refused.
TEST(CoffSymbolsTest, RefusesAStrippedImageAndACutTable) {
  if (!sim::kHaveGccImages) GTEST_SKIP() << "no GCC images (mingw-w64 GCC is not installed)";
  const sim::ImageSet &gcc = sim::ImagesOf(sim::ImageCompiler::kGcc);
  const auto stripped = pecoff::ReadCoffSymbols(ReadBytes(gcc.dxe_image));
  ASSERT_FALSE(stripped.ok());
  EXPECT_NE(stripped.error().find("no symbol table"), std::string::npos) << stripped.error();
  const std::vector<uint8_t> whole = ReadBytes(gcc.pei_symbols);
  const uint32_t coff = Get<uint32_t>(whole, offsetof(pecoff::DosHeader, NewHeaderOffset));
  const uint32_t table = Get<uint32_t>(whole, coff + offsetof(pecoff::CoffHeader, PointerToSymbolTable));
  for (const uint64_t length : {uint64_t(table) + 9, uint64_t(whole.size()) - 1}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + ptrdiff_t(length));
    const auto read = pecoff::ReadCoffSymbols(cut);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find("does not lie within the file"), std::string::npos) << read.error();
  }
}

}  // namespace

#endif  // BOARD_HAVE_IMAGE_BACKEND
