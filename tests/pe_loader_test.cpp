// The image back-end's PE loader on the built images and on damaged copies of them. These tests
// are about the loader itself, not about module behaviour, so they run once, not per back-end.
#if defined(BOARD_HAVE_IMAGE_BACKEND)

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "sim/build_paths.h"
#include "sim/image/map_file.h"
#include "sim/image/pe_format.h"
#include "sim/image/pe_image.h"

namespace {

using namespace sim::image;

std::vector<uint8_t> ReadFile(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
T Get(const std::vector<uint8_t> &bytes, uint64_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}
template <typename T>
void Put(std::vector<uint8_t> &bytes, uint64_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Where the headers lie in a file, read from the file itself.
struct HeaderOffsets {
  uint64_t coff, optional, sections;
  explicit HeaderOffsets(const std::vector<uint8_t> &file)
      : coff(Get<uint32_t>(file, offsetof(DosHeader, NewHeaderOffset))),
        optional(coff + sizeof(CoffHeader)),
        sections(optional + Get<uint16_t>(file, coff + offsetof(CoffHeader, SizeOfOptionalHeader))) {}
};

class PeLoaderTest : public ::testing::Test {
 protected:
  const std::vector<uint8_t> dxe_ = ReadFile(sim::kPlatformHookDxeImage);
  const std::vector<uint8_t> pei_ = ReadFile(sim::kPlatformMemDataPeiImage);
};

TEST_F(PeLoaderTest, BuiltImagesHaveTheShapesTheirPhasesNeed) {
  PeImage dxe, pei;
  std::string error;
  ASSERT_TRUE(ParsePe(dxe_, dxe, error)) << error;
  ASSERT_TRUE(ParsePe(pei_, pei, error)) << error;
  EXPECT_TRUE(dxe.pe32_plus);
  EXPECT_EQ(dxe.section_alignment, 4096u);
  EXPECT_FALSE(dxe.relocations.empty());
  for (const PeSection &section : dxe.sections) {
    SCOPED_TRACE(section.name);
    EXPECT_FALSE(section.writable && section.executable);
  }
  EXPECT_FALSE(pei.pe32_plus);
  EXPECT_EQ(pei.section_alignment, pei.file_alignment);
  for (const PeSection &section : pei.sections) {
    SCOPED_TRACE(section.name);
    EXPECT_FALSE(section.writable);
  }
  std::vector<uint8_t> flash;
  EXPECT_TRUE(RebaseInPlace(pei, pei_, 0xFFF00000, flash, error)) << error;
  // Only an image whose file is its memory layout can run in place.
  EXPECT_FALSE(RebaseInPlace(dxe, dxe_, 0xFFF00000, flash, error));
}

TEST_F(PeLoaderTest, EveryTruncationIsRefused) {
  for (size_t length = 0; length < dxe_.size(); ++length) {
    const std::vector<uint8_t> cut(dxe_.begin(), dxe_.begin() + ptrdiff_t(length));
    PeImage image;
    std::string error;
    EXPECT_FALSE(ParsePe(cut, image, error)) << "accepted " << length << " of " << dxe_.size() << " bytes";
    EXPECT_FALSE(error.empty());
  }
}

struct DamageCase {
  const char *name;
  std::function<void(std::vector<uint8_t> &, const HeaderOffsets &)> damage;
  const char *reason;  // part of the refusal's message
};

TEST_F(PeLoaderTest, DamagedHeadersAreRefusedWithTheirReason) {
  const DamageCase cases[] = {
      {"no MZ", [](auto &f, auto &) { Put<uint16_t>(f, 0, 0x1234); }, "DOS header"},
      {"PE header past the end", [](auto &f, auto &) { Put<uint32_t>(f, 0x3C, uint32_t(f.size())); },
       "PE header"},
      {"machine and magic disagree",
       [](auto &f, auto &h) { Put<uint16_t>(f, h.coff + offsetof(CoffHeader, Machine), kMachineIa32); },
       "neither"},
      {"no sections",
       [](auto &f, auto &h) { Put<uint16_t>(f, h.coff + offsetof(CoffHeader, NumberOfSections), 0); },
       "section count"},
      {"section data past the end",
       [](auto &f, auto &h) {
         Put<uint32_t>(f, h.sections + offsetof(SectionHeader, PointerToRawData), uint32_t(f.size()));
       },
       "past the end"},
      {"section outside the image",
       [](auto &f, auto &h) {
         Put<uint32_t>(f, h.sections + offsetof(SectionHeader, VirtualAddress), 0x7FFFF000);
       },
       "outside the image"},
      {"file alignment not a power of two",
       [](auto &f, auto &h) { Put<uint32_t>(f, h.optional + kLayoutFieldsOffset + 4, 48); }, "alignment"},
      {"entry point in data",
       [](auto &f, auto &h) {
         Put<uint32_t>(f, h.optional + offsetof(OptionalHeaderStart, AddressOfEntryPoint), 0x10);
       },
       "entry point"},
  };
  for (const DamageCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = dxe_;
    c.damage(file, HeaderOffsets(file));
    PeImage image;
    std::string error;
    EXPECT_FALSE(ParsePe(file, image, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// Finds the file offset of the first base relocation entry of the DXE image.
uint64_t FirstRelocationEntry(const std::vector<uint8_t> &file, const PeImage &image) {
  const HeaderOffsets h(file);
  const uint32_t directory_rva =
      Get<uint32_t>(file, h.optional + kPe32PlusDirectoryCountOffset + 4 + 8 * kBaseRelocationDirectory);
  for (const PeSection &section : image.sections) {
    if (directory_rva >= section.rva && directory_rva < section.rva + section.raw_size) {
      return section.file_offset + (directory_rva - section.rva) + sizeof(RelocationBlock);
    }
  }
  return 0;
}

TEST_F(PeLoaderTest, RelocationsOtherThanTheImagesOwnKindAreRefused) {
  PeImage image;
  std::string error;
  ASSERT_TRUE(ParsePe(dxe_, image, error));
  const uint64_t entry = FirstRelocationEntry(dxe_, image);
  ASSERT_NE(entry, 0u);
  for (const uint16_t type : {uint16_t(1), kRelocationHighLow, uint16_t(5)}) {
    SCOPED_TRACE(type);
    std::vector<uint8_t> file = dxe_;
    Put<uint16_t>(file, entry, uint16_t(type << 12 | (Get<uint16_t>(file, entry) & 0xFFF)));
    EXPECT_FALSE(ParsePe(file, image, error));
    EXPECT_NE(error.find("relocation type"), std::string::npos) << error;
  }
  std::vector<uint8_t> file = dxe_;
  Put<uint32_t>(file, entry - 4, 2);  // a block smaller than its own header
  EXPECT_FALSE(ParsePe(file, image, error));
}

TEST_F(PeLoaderTest, LayingOutAtANewBaseMovesEveryAbsoluteAddress) {
  PeImage image;
  std::string error;
  ASSERT_TRUE(ParsePe(dxe_, image, error)) << error;
  SymbolMap map;
  std::ifstream in(sim::kPlatformHookDxeMap);
  ASSERT_TRUE(ParseMap({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, map));
  EXPECT_EQ(map.preferred_base, image.image_base);

  const uint64_t base = 0x12340000;
  const std::vector<uint8_t> moved = LayOut(image, dxe_, base);
  const std::vector<uint8_t> kept = LayOut(image, dxe_, image.image_base);
  for (const PeRelocation &relocation : image.relocations) {
    EXPECT_EQ(Get<uint64_t>(moved, relocation.rva) - Get<uint64_t>(kept, relocation.rva),
              base - image.image_base);
  }
  // The hook protocol's first slot points at its routine in the moved copy.
  const uint32_t table = map.rvas.at("PlatformHookProtocol");
  EXPECT_EQ(Get<uint64_t>(moved, table), base + map.rvas.at("HookAnswerFalse"));
}

}  // namespace

#endif  // BOARD_HAVE_IMAGE_BACKEND
