// The PEI module as it runs from flash: the TE image in PlatformModules.fv at 0xFFF00000 against
// PlatformMemDataPei.efi. Its header carries the PE's values, its ImageBase is the address RVA 0
// stands for where it lies, its body is the PE from the section table on with every relocation
// applied for that base, and it stays within its budget. Reads built files, so no back-end.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pecoff/pe_image.h"
#include "sim/backends/build_paths.h"
#include "tests/volume_test_support.h"
#include "tools/fv_pack/fv_pack_paths.h"
#include "volume/te_reader.h"

namespace {

using volume_test::Get;
using volume_test::ReadBytes;

constexpr uint64_t kVolumeBase = 0xFFF00000;
constexpr uint64_t kTeBudget = 856;  // bytes, header included
constexpr uint64_t kTeHeaderSize = 40;

class VolumeTeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const hostlib::Result<pecoff::PeImage> pe = pecoff::ParsePe(pe_file_);
    ASSERT_TRUE(pe.ok()) << pe.error();
    pe_ = pe.value();
    const hostlib::Result<volume_test::PeimTe> te = volume_test::FindPeimTe(volume_);
    ASSERT_TRUE(te.ok()) << te.error();
    header_address_ = kVolumeBase + te.value().header_offset;
    te_bytes_ = te.value().bytes;
    header_ = te.value().header;
  }

  // The PE's own section table offset, read from its headers rather than from the parser.
  uint32_t PeSectionTableOffset() const {
    const uint32_t coff = Get<uint32_t>(pe_file_, 0x3C);
    return coff + 24 + Get<uint16_t>(pe_file_, coff + 20);
  }

  const std::vector<uint8_t> pe_file_ = ReadBytes(sim::kPlatformMemDataPeiImage);
  const std::vector<uint8_t> volume_ = ReadBytes(fv_pack::kPlatformModulesFv);
  pecoff::PeImage pe_{};
  std::vector<uint8_t> te_bytes_;
  EFI_TE_IMAGE_HEADER header_{};
  uint64_t header_address_ = 0;
};

TEST_F(VolumeTeTest, FitsItsBudget) {
  EXPECT_LE(te_bytes_.size(), kTeBudget) << "PE " << pe_file_.size() << " bytes";
  EXPECT_EQ(te_bytes_.size(), kTeHeaderSize + pe_file_.size() - PeSectionTableOffset())
      << "nothing dropped, nothing added";
}

TEST_F(VolumeTeTest, HeaderCarriesThePeValues) {
  const uint32_t coff = Get<uint32_t>(pe_file_, 0x3C);
  const uint32_t optional = coff + 24;
  EXPECT_EQ(header_.Signature, 0x5A56u);
  EXPECT_EQ(header_.Machine, 0x014Cu);
  EXPECT_EQ(header_.NumberOfSections, Get<uint16_t>(pe_file_, coff + 6));
  EXPECT_EQ(header_.Subsystem, Get<uint16_t>(pe_file_, optional + 68));
  EXPECT_EQ(header_.AddressOfEntryPoint, Get<uint32_t>(pe_file_, optional + 16));
  EXPECT_EQ(header_.BaseOfCode, Get<uint32_t>(pe_file_, optional + 20));
  EXPECT_EQ(header_.StrippedSize, PeSectionTableOffset());
  // PE32 data directories begin 96 bytes into the optional header: 5 is the base relocations, 6 debug.
  EXPECT_EQ(header_.DataDirectory[0].VirtualAddress, Get<uint32_t>(pe_file_, optional + 96 + 5 * 8));
  EXPECT_EQ(header_.DataDirectory[0].Size, Get<uint32_t>(pe_file_, optional + 96 + 5 * 8 + 4));
  EXPECT_NE(header_.DataDirectory[0].Size, 0u) << "the relocations stay, so the TE can be rebased again";
  EXPECT_EQ(header_.DataDirectory[1].VirtualAddress, Get<uint32_t>(pe_file_, optional + 96 + 6 * 8));
  EXPECT_EQ(header_.DataDirectory[1].Size, Get<uint32_t>(pe_file_, optional + 96 + 6 * 8 + 4));
}

TEST_F(VolumeTeTest, ImageBaseIsWhereItLiesInFlash) {
  EXPECT_EQ(header_.ImageBase, header_address_ + kTeHeaderSize - header_.StrippedSize);
  EXPECT_EQ(header_.ImageBase % pe_.section_alignment, 0u) << "sections lie at their alignment in flash";
}

TEST_F(VolumeTeTest, BodyIsThePeRebasedForItsPlace) {
  const uint32_t stripped = header_.StrippedSize;
  std::vector<uint8_t> expected(pe_file_.begin() + stripped, pe_file_.end());
  const uint32_t delta = uint32_t(header_.ImageBase - pe_.image_base);
  ASSERT_FALSE(pe_.relocations.empty());
  for (const pecoff::PeRelocation &relocation : pe_.relocations) {
    ASSERT_EQ(relocation.width, 4u);
    volume_test::Put<uint32_t>(expected, relocation.rva - stripped,
                               Get<uint32_t>(pe_file_, relocation.rva) + delta);
  }
  const std::vector<uint8_t> body(te_bytes_.begin() + kTeHeaderSize, te_bytes_.end());
  EXPECT_TRUE(body == expected);
  // The entry runs where it lies: TE header + 40 + entry RVA - StrippedSize is the entry's code.
  const uint64_t entry = header_address_ + kTeHeaderSize + header_.AddressOfEntryPoint - stripped;
  EXPECT_EQ(entry, header_.ImageBase + pe_.entry_rva);
  EXPECT_EQ(te_bytes_[entry - header_address_], pe_file_[pe_.entry_rva]);
}

// The link that keeps the TE small: .text right after the section table, in a PE whose writable
// sections were merged into .text only because they are empty.
TEST_F(VolumeTeTest, PeLinkLeavesNoGapAndNoData) {
  ASSERT_FALSE(pe_.sections.empty());
  EXPECT_EQ(pe_.sections[0].name, ".text");
  EXPECT_EQ(pe_.sections[0].file_offset, PeSectionTableOffset() + 40 * pe_.sections.size());
  const std::string map = volume_test::ReadText(sim::kPlatformMemDataPeiMap);
  const std::regex contribution(R"(\s[0-9a-f]{4}:[0-9a-f]{8} ([0-9a-f]{8})H (\.data|\.bss)\b)");
  int seen = 0;
  for (std::sregex_iterator it(map.begin(), map.end(), contribution), end; it != end; ++it) {
    ++seen;
    EXPECT_EQ(std::stoul((*it)[1].str(), nullptr, 16), 0u)
        << (*it)[2] << " holds data: the PEI image would write to flash";
  }
  EXPECT_GT(seen, 0) << "the map lists no .data or .bss line; has its layout changed?";
}

}  // namespace
