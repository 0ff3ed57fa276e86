// The DXE image's DOS header rewritten after the link: on what lld-link writes for it, the image
// the loaders lay out is the linker's but for two header fields, and images the rewrite would
// damage are refused. Files only, so it runs once.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cmake/firmware_link.h"
#include "pecoff/bare_dos_header.h"
#include "pecoff/pe_image.h"
#include "tests/volume_test_support.h"

namespace {

using volume_test::Get;
using volume_test::Put;

class BareDosHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    const std::string image = scratch_ / "PlatformHookDxe.efi";
    const std::string arguments = std::string(firmware_link::kObjectsFolder) + "/PlatformHookDxe/link.rsp";
    const volume_test::CommandResult link =
        volume_test::Run({firmware_link::kLinker, "@" + arguments, "/out:" + image});
    ASSERT_EQ(link.exit_status, 0) << link.out << link.err;
    linked_ = volume_test::ReadBytes(image);
    ASSERT_GT(linked_.size(), 0x40u);
  }

  uint32_t NewHeader() const { return Get<uint32_t>(linked_, 0x3C); }
  uint32_t Optional() const { return NewHeader() + 24; }
  uint32_t SectionTable() const { return Optional() + Get<uint16_t>(linked_, NewHeader() + 20); }

  volume_test::TempFolder scratch_;
  std::vector<uint8_t> linked_;  // the DXE image as lld-link writes it, its DOS program included
};

// Every section lands where it did, with the same bytes, relocated alike; the headers differ only
// in the DOS header, SizeOfHeaders and the sections' file offsets, which all move by the bytes
// saved. Rewriting the result again changes nothing.
TEST_F(BareDosHeaderTest, LoadedSectionsAreTheLinkersAndTheRewriteIsAFixedPoint) {
  const hostlib::Result<pecoff::PeImage> before = pecoff::ParsePe(linked_);
  ASSERT_TRUE(before.ok()) << before.error();
  ASSERT_GT(NewHeader(), 64u) << "lld-link wrote no DOS program: nothing to check";
  const hostlib::Result<std::vector<uint8_t>> bare = pecoff::WithBareDosHeader(linked_);
  ASSERT_TRUE(bare.ok()) << bare.error();
  const hostlib::Result<pecoff::PeImage> after = pecoff::ParsePe(*bare);
  ASSERT_TRUE(after.ok()) << after.error();

  EXPECT_EQ(Get<uint16_t>(*bare, 0), 0x5A4Du);
  EXPECT_EQ(Get<uint32_t>(*bare, 0x3C), 64u);
  const uint32_t alignment = before->file_alignment;
  const uint32_t headers_end = after->section_table_offset + uint32_t(after->sections.size()) * 40;
  EXPECT_EQ(after->size_of_headers, (headers_end + alignment - 1) / alignment * alignment);
  const uint64_t shift = before->size_of_headers - after->size_of_headers;
  EXPECT_GT(shift, 0u);
  EXPECT_EQ(bare->size(), linked_.size() - shift);

  ASSERT_EQ(after->sections.size(), before->sections.size());
  for (size_t i = 0; i < before->sections.size(); ++i) {
    SCOPED_TRACE(before->sections[i].name);
    EXPECT_EQ(after->sections[i].rva, before->sections[i].rva);
    EXPECT_EQ(after->sections[i].raw_size, before->sections[i].raw_size);
    if (before->sections[i].raw_size != 0) {
      EXPECT_EQ(after->sections[i].file_offset, before->sections[i].file_offset - shift);
    }
  }
  EXPECT_EQ(after->entry_rva, before->entry_rva);
  EXPECT_EQ(after->size_of_image, before->size_of_image);
  ASSERT_EQ(after->relocations.size(), before->relocations.size());

  // Laid out at a base other than the preferred one, so that every fixup is applied.
  const uint64_t base = before->image_base + 0x10000000;
  const std::vector<uint8_t> old_memory = pecoff::LayOut(*before, linked_, base);
  const std::vector<uint8_t> new_memory = pecoff::LayOut(*after, *bare, base);
  ASSERT_EQ(new_memory.size(), old_memory.size());
  const uint32_t first = before->sections[0].rva;
  EXPECT_TRUE(std::equal(old_memory.begin() + first, old_memory.end(), new_memory.begin() + first));

  // The PE headers themselves, with the two fields that moved put back.
  std::vector<uint8_t> headers(bare->begin() + 64, bare->begin() + headers_end);
  Put<uint32_t>(headers, 24 + 60, before->size_of_headers);
  for (size_t i = 0; i < before->sections.size(); ++i) {
    const size_t at = after->section_table_offset - 64 + 40 * i + 20;
    Put<uint32_t>(headers, at, before->sections[i].file_offset);
  }
  EXPECT_TRUE(std::equal(headers.begin(), headers.end(), linked_.begin() + NewHeader()));

  const hostlib::Result<std::vector<uint8_t>> again = pecoff::WithBareDosHeader(*bare);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(*again == *bare);
}

// What lies at a file offset would be left behind by the move, and a section whose data starts
// inside the headers would lose bytes: each is refused, naming the reason.
TEST_F(BareDosHeaderTest, RefusesWhatTheMoveWouldBreak) {
  const struct {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> damage;
    const char *message;
  } cases[] = {
      {"not a PE image", [](std::vector<uint8_t> &file) { file[0] = 0; }, "not a PE image: no DOS header"},
      {"a COFF symbol table",
       [this](std::vector<uint8_t> &file) { Put<uint32_t>(file, NewHeader() + 12, 0x400); },
       "a COFF symbol table lies at a file offset"},
      {"a certificate table",
       [this](std::vector<uint8_t> &file) {
         Put<uint32_t>(file, Optional() + 112 + 4 * 8, 0x400);
         Put<uint32_t>(file, Optional() + 112 + 4 * 8 + 4, 8);
       },
       "a certificate table lies at a file offset"},
      {"a debug directory",
       [this](std::vector<uint8_t> &file) {
         Put<uint32_t>(file, Optional() + 112 + 6 * 8, 0x1000);
         Put<uint32_t>(file, Optional() + 112 + 6 * 8 + 4, 28);
       },
       "a debug directory points at file data"},
      {"a section's data inside the headers",
       [this](std::vector<uint8_t> &file) {
         Put<uint32_t>(file, SectionTable() + 20, Get<uint32_t>(file, Optional() + 60) - 16);
       },
       "section .text begins inside the headers"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = linked_;
    c.damage(file);
    const hostlib::Result<std::vector<uint8_t>> bare = pecoff::WithBareDosHeader(file);
    ASSERT_FALSE(bare.ok());
    EXPECT_EQ(bare.error(), c.message);
  }
}

}  // namespace
