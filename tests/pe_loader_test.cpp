// The image back-end's PE loader on the built images and on damaged copies of them. These tests
// are about the loader itself, not about module behaviour, so they run once, not per back-end.
#if defined(BOARD_HAVE_IMAGE_BACKEND)

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "hostlib/file_bytes.h"
#include "pecoff/map_file.h"
#include "pecoff/pe_format.h"
#include "pecoff/pe_image.h"
#include "sim/backends/build_paths.h"

namespace {

using namespace pecoff;

std::vector<uint8_t> ReadFile(const char *path) {
  auto bytes = hostlib::ReadFileBytes(path);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return bytes.ok() ? std::move(*bytes) : std::vector<uint8_t>{};
}

// Copies with memcpy because header fields and relocated addresses need not be aligned for T.
// Nothing checks the range: the caller keeps offset + sizeof(T) within the vector.
template <typename T>
T Get(const std::vector<uint8_t> &bytes, uint64_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}
// T decides how many bytes are overwritten, so calls name it outright: Put<uint16_t> changes two
// bytes and leaves the neighbouring field alone.
template <typename T>
void Put(std::vector<uint8_t> &bytes, uint64_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Where the headers lie in a file, read from the file itself.
struct HeaderOffsets {
  // Declaration order matters here: members are initialised in this order, and each later offset
  // is computed from the one before it. The DOS header's offset is used as it stands, so
  // CoffHeader has to begin at the PE signature.
  uint64_t coff, optional, sections;
  explicit HeaderOffsets(const std::vector<uint8_t> &file)
      : coff(Get<uint32_t>(file, offsetof(DosHeader, NewHeaderOffset))),
        optional(coff + sizeof(CoffHeader)),
        sections(optional + Get<uint16_t>(file, coff + offsetof(CoffHeader, SizeOfOptionalHeader))) {}
};

// gtest builds a new fixture per test, so both files are read again each time. They are const; a
// test that wants damage works on a copy.
class PeLoaderTest : public ::testing::Test {
 protected:
  const std::vector<uint8_t> dxe_ = ReadFile(sim::kPlatformHookDxeImage);
  const std::vector<uint8_t> pei_ = ReadFile(sim::kPlatformMemDataPeiImage);
};

TEST_F(PeLoaderTest, BuiltImagesHaveTheShapesTheirPhasesNeed) {
  const auto parsed_dxe = ParsePe(dxe_);
  const auto parsed_pei = ParsePe(pei_);
  ASSERT_TRUE(parsed_dxe.ok()) << parsed_dxe.error();
  ASSERT_TRUE(parsed_pei.ok()) << parsed_pei.error();
  const PeImage &dxe = *parsed_dxe, &pei = *parsed_pei;
  EXPECT_TRUE(dxe.pe32_plus);
  EXPECT_EQ(dxe.section_alignment, 4096u);
  EXPECT_FALSE(dxe.relocations.empty());
  for (const PeSection &section : dxe.sections) {
    SCOPED_TRACE(section.name);
    EXPECT_FALSE(section.writable && section.executable);
  }
  EXPECT_FALSE(pei.pe32_plus);
  // Equal alignments let a section's file offset equal its RVA, which RebaseInPlace below depends
  // on.
  EXPECT_EQ(pei.section_alignment, pei.file_alignment);
  for (const PeSection &section : pei.sections) {
    SCOPED_TRACE(section.name);
    EXPECT_FALSE(section.writable);
  }
  const auto flash = RebaseInPlace(pei, pei_, 0xFFF00000);
  EXPECT_TRUE(flash.ok()) << flash.error();
  // Only an image whose file is its memory layout can run in place.
  EXPECT_FALSE(RebaseInPlace(dxe, dxe_, 0xFFF00000).ok());
}

TEST_F(PeLoaderTest, EveryTruncationIsRefused) {
  // The loop stops one byte short of the full size, so even a file lacking just its last byte has
  // to be refused. Length 0 covers the empty file.
  for (size_t length = 0; length < dxe_.size(); ++length) {
    const std::vector<uint8_t> cut(dxe_.begin(), dxe_.begin() + ptrdiff_t(length));
    const auto image = ParsePe(cut);
    EXPECT_FALSE(image.ok()) << "accepted " << length << " of " << dxe_.size() << " bytes";
    EXPECT_FALSE(image.error().empty());
  }
}

struct DamageCase {
  const char *name;
  // Receives the copy to damage, with offsets that were worked out while the copy was still whole.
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
         // 0x7FFFF000 is a multiple of 4096, the section alignment, so the address is refused for
         // its range and not for being misaligned.
         Put<uint32_t>(f, h.sections + offsetof(SectionHeader, VirtualAddress), 0x7FFFF000);
       },
       "outside the image"},
      {"file alignment not a power of two",
       [](auto &f, auto &h) { Put<uint32_t>(f, h.optional + kLayoutFieldsOffset + 4, 48); }, "alignment"},
      {"entry point in data",
       [](auto &f, auto &h) {
         // RVA 0x10 falls among the headers, below the first section, so no executable section
         // covers it.
         Put<uint32_t>(f, h.optional + offsetof(OptionalHeaderStart, AddressOfEntryPoint), 0x10);
       },
       "entry point"},
  };
  for (const DamageCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case keeps one damage from hiding the reason expected of the next.
    std::vector<uint8_t> file = dxe_;
    c.damage(file, HeaderOffsets(file));
    const auto image = ParsePe(file);
    EXPECT_FALSE(image.ok());
    EXPECT_NE(image.error().find(c.reason), std::string::npos) << image.error();
  }
}

// Finds the file offset of the first base relocation entry of the DXE image.
uint64_t FirstRelocationEntry(const std::vector<uint8_t> &file, const PeImage &image) {
  const HeaderOffsets h(file);
  // The directories follow their 4-byte count, 8 bytes apiece with the RVA first. Index 5, base
  // relocations, thus lies 4 + 40 = 44 bytes past the count field.
  const uint32_t directory_rva =
      Get<uint32_t>(file, h.optional + kPe32PlusDirectoryCountOffset + 4 + 8 * kBaseRelocationDirectory);
  for (const PeSection &section : image.sections) {
    // Compares with raw_size, since just the part of a section stored in the file has a file
    // offset.
    if (directory_rva >= section.rva && directory_rva < section.rva + section.raw_size) {
      // Turns an RVA into a file offset and steps over the block header. For example, RVA 0x5010
      // in a section at RVA 0x5000 and file offset 0x3000 gives 0x3010, plus 8 for the header:
      // 0x3018.
      return section.file_offset + (directory_rva - section.rva) + sizeof(RelocationBlock);
    }
  }
  // Offset 0 holds the DOS header, so it can stand for "not found"; the caller asserts on it.
  return 0;
}

TEST_F(PeLoaderTest, RelocationsOtherThanTheImagesOwnKindAreRefused) {
  const auto parsed = ParsePe(dxe_);
  ASSERT_TRUE(parsed.ok());
  const uint64_t entry = FirstRelocationEntry(dxe_, *parsed);
  ASSERT_NE(entry, 0u);
  for (const uint16_t type : {uint16_t(1), kRelocationHighLow, uint16_t(5)}) {
    SCOPED_TRACE(type);
    std::vector<uint8_t> file = dxe_;
    // An entry keeps its type in the top 4 bits and its page offset in the low 12. Only the type
    // is replaced: 0xA123 with type 3 becomes 0x3123.
    Put<uint16_t>(file, entry, uint16_t(type << 12 | (Get<uint16_t>(file, entry) & 0xFFF)));
    const auto image = ParsePe(file);
    EXPECT_FALSE(image.ok());
    EXPECT_NE(image.error().find("relocation type"), std::string::npos) << image.error();
  }
  std::vector<uint8_t> file = dxe_;
  Put<uint32_t>(file, entry - 4, 2);  // a block smaller than its own header
  EXPECT_FALSE(ParsePe(file).ok());
}

TEST_F(PeLoaderTest, LayingOutAtANewBaseMovesEveryAbsoluteAddress) {
  const auto parsed = ParsePe(dxe_);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const PeImage &image = *parsed;
  const std::vector<uint8_t> text = ReadFile(sim::kPlatformHookDxeMap);
  const auto map = ParseMap(std::string(text.begin(), text.end()));
  ASSERT_TRUE(map.ok()) << map.error();
  // The map's RVAs are used on this image below, so both must come from the same link.
  EXPECT_EQ(map->preferred_base, image.image_base);

  const uint64_t base = 0x12340000;
  const std::vector<uint8_t> moved = LayOut(image, dxe_, base);
  // Laid out at its preferred base the image has a delta of zero, which makes this copy the
  // reference for the moved one. The subtraction below is unsigned and wraps alike on both sides,
  // so it holds for a base lower than image_base too.
  const std::vector<uint8_t> kept = LayOut(image, dxe_, image.image_base);
  for (const PeRelocation &relocation : image.relocations) {
    EXPECT_EQ(Get<uint64_t>(moved, relocation.rva) - Get<uint64_t>(kept, relocation.rva),
              base - image.image_base);
  }
  // The hook protocol's first slot points at its routine in the moved copy.
  const uint32_t table = map->rvas.at("PlatformHookProtocol");
  EXPECT_EQ(Get<uint64_t>(moved, table), base + map->rvas.at("HookAnswerFalse"));
}

}  // namespace

#endif  // BOARD_HAVE_IMAGE_BACKEND
