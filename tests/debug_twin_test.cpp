// The debug twins against the shipped images: every section the loader maps holds the shipped
// bytes, so what a debugger reads from a twin describes the image that runs, and the shipped
// images carry no debug information or directory. Files only, so it runs once.
#if defined(BOARD_HAVE_IMAGE_BACKEND)

#include <gtest/gtest.h>

#include <algorithm>

#include "hostlib/file_bytes.h"
#include "pecoff/pe_image.h"
#include "sim/backends/build_paths.h"

namespace {

using pecoff::PeImage;
using pecoff::PeSection;

struct Image {
  std::vector<uint8_t> file;
  PeImage pe{};
};

Image Load(const char *path) {
  Image image;
  auto bytes = hostlib::ReadFileBytes(path);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  if (!bytes.ok()) return image;
  image.file = std::move(*bytes);
  auto pe = pecoff::ParsePe(image.file);
  EXPECT_TRUE(pe.ok()) << path << ": " << pe.error();
  if (pe.ok()) image.pe = std::move(*pe);
  return image;
}

const PeSection *Find(const PeImage &pe, const std::string &name) {
  for (const PeSection &section : pe.sections) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

// Debug sections have long names, kept in the string table and named "/offset" in the header.
bool IsDebugSection(const PeSection &section) {
  return section.name.rfind(".debug", 0) == 0 || section.name.rfind('/', 0) == 0;
}

struct TwinCase {
  const char *name;
  const char *shipped;
  const char *twin;
};

class DebugTwinTest : public testing::TestWithParam<TwinCase> {};

// The twin's section headers may move its first section; laid out at a base lowered by as much,
// every section and every relocated address lies where the shipped image has it, so the two
// memory images must agree byte for byte. The twin's debug directory alone follows a section's
// shipped bytes.
TEST_P(DebugTwinTest, EveryMappedSectionHoldsTheShippedBytes) {
  const Image shipped = Load(GetParam().shipped);
  const Image twin = Load(GetParam().twin);
  ASSERT_FALSE(shipped.pe.sections.empty());
  ASSERT_FALSE(twin.pe.sections.empty());
  ASSERT_EQ(shipped.pe.image_base, twin.pe.image_base);
  const int64_t shift = int64_t(twin.pe.sections[0].rva) - int64_t(shipped.pe.sections[0].rva);
  const std::vector<uint8_t> shipped_memory = pecoff::LayOut(shipped.pe, shipped.file, shipped.pe.image_base);
  const std::vector<uint8_t> twin_memory = pecoff::LayOut(twin.pe, twin.file, twin.pe.image_base - shift);
  for (const PeSection &section : shipped.pe.sections) {
    SCOPED_TRACE(section.name);
    const PeSection *twin_section = Find(twin.pe, section.name);
    ASSERT_NE(twin_section, nullptr);
    ASSERT_GE(twin_section->virtual_size, section.virtual_size);
    if (twin_section->virtual_size > section.virtual_size) {
      // Only the debug directory, after the shipped bytes' alignment padding, may follow them.
      const uint32_t extra_from = twin_section->rva + section.virtual_size;
      EXPECT_GE(twin.pe.debug_directory.rva, extra_from);
      EXPECT_LT(twin.pe.debug_directory.rva - extra_from, 16u);
    }
    if (section.name == ".reloc") {
      // The fixups it lists, at the same places once the shift is taken off.
      ASSERT_EQ(twin.pe.relocations.size(), shipped.pe.relocations.size());
      for (size_t i = 0; i < shipped.pe.relocations.size(); ++i) {
        EXPECT_EQ(twin.pe.relocations[i].rva - shift, shipped.pe.relocations[i].rva) << "fixup " << i;
        EXPECT_EQ(twin.pe.relocations[i].width, shipped.pe.relocations[i].width) << "fixup " << i;
      }
      if (shift == 0) {
        EXPECT_TRUE(std::equal(shipped_memory.begin() + section.rva,
                               shipped_memory.begin() + section.rva + section.virtual_size,
                               twin_memory.begin() + twin_section->rva));
      }
      continue;
    }
    EXPECT_EQ(int64_t(twin_section->rva) - int64_t(section.rva), shift) << "the sections lie apart otherwise";
    ASSERT_LE(section.rva + section.virtual_size, shipped_memory.size());
    ASSERT_LE(twin_section->rva + section.virtual_size, twin_memory.size());
    const auto mismatch = std::mismatch(shipped_memory.begin() + section.rva,
                                        shipped_memory.begin() + section.rva + section.virtual_size,
                                        twin_memory.begin() + twin_section->rva);
    EXPECT_EQ(mismatch.first - shipped_memory.begin(), int64_t(section.rva + section.virtual_size))
        << "first differing byte at rva 0x" << std::hex << (mismatch.first - shipped_memory.begin());
  }
  // The twin keeps the debug sections (named through the symbol table's strings, as long names
  // are), which the loader maps nowhere: neither code nor writable data.
  EXPECT_GT(twin.pe.sections.size(), shipped.pe.sections.size());
  for (const PeSection &section : twin.pe.sections) {
    if (Find(shipped.pe, section.name) != nullptr) continue;
    EXPECT_FALSE(section.executable || section.writable) << section.name;
  }
}

// Built without -g and without /debug, the shipped image has no debug section, no debug
// directory, and no bytes past its last section: the file is as large as it was before the twins.
TEST_P(DebugTwinTest, TheShippedImageCarriesNoDebugInformation) {
  const Image shipped = Load(GetParam().shipped);
  ASSERT_FALSE(shipped.pe.sections.empty());
  EXPECT_EQ(shipped.pe.debug_directory.rva, 0u);
  EXPECT_EQ(shipped.pe.debug_directory.size, 0u);
  uint64_t end = shipped.pe.size_of_headers;
  for (const PeSection &section : shipped.pe.sections) {
    EXPECT_FALSE(IsDebugSection(section)) << section.name;
    end = std::max<uint64_t>(end, uint64_t(section.file_offset) + section.raw_size);
  }
  EXPECT_EQ(shipped.file.size(), end);
}

std::string CaseName(const testing::TestParamInfo<TwinCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Images, DebugTwinTest,
                         testing::Values(TwinCase{"PlatformHookDxe", sim::kPlatformHookDxeImage,
                                                  sim::kPlatformHookDxeDebugTwin},
                                         TwinCase{"PlatformMemDataPei", sim::kPlatformMemDataPeiImage,
                                                  sim::kPlatformMemDataPeiDebugTwin}),
                         CaseName);

#if defined(BOARD_HAVE_GCC_IMAGES)
// GCC's -g must leave the code as it is too; its twins are linked by GNU ld as the shipped images.
INSTANTIATE_TEST_SUITE_P(GccImages, DebugTwinTest,
                         testing::Values(TwinCase{"PlatformHookDxe", sim::gcc::kPlatformHookDxeImage,
                                                  sim::gcc::kPlatformHookDxeDebugTwin},
                                         TwinCase{"PlatformMemDataPei", sim::gcc::kPlatformMemDataPeiImage,
                                                  sim::gcc::kPlatformMemDataPeiDebugTwin}),
                         CaseName);
#endif

}  // namespace

#endif  // BOARD_HAVE_IMAGE_BACKEND
