// The board's resume path on hand-made tables: what it replays, what it leaves out and why, and
// how it reports a record or table it cannot use. No module runs here.
#include <algorithm>

#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "tests/board_fixture.h"
#include "tests/table_bytes.h"

namespace board_test {
namespace {

class S3ResumeTest : public BoardTest {
 protected:
  // A record page and a table page in ACPI NVS memory holding `nodes` behind a header, closed.
  void PlaceTable(const std::vector<std::vector<uint8_t>> &nodes) {
    const uint64_t record = memory().AllocatePages(1, EfiACPIMemoryNVS);
    table_ = memory().AllocatePages(1, EfiACPIMemoryNVS);
    const std::vector<uint8_t> bytes = ClosedTable(nodes);
    std::memcpy(memory().Bytes(table_, bytes.size()), bytes.data(), bytes.size());
    Write(record, formats::ScriptTableRecord{.Base = table_});
    board().SetPcd(formats::kScriptRecordToken, record);
  }
  uint64_t table_ = 0;
};

TEST_P(S3ResumeTest, ReplaysWhatItCanAndSaysWhatItLeftOut) {
  PlaceTable({
      MemWriteNode(2, 0x800F8040, {0x01, 0x05, 0, 0}),         // ACPI base register, 32 bits
      MemWriteNode(0, 0x90000100, {0x11, 0x22}),               // two bytes of NIC memory
      MemWriteNode(2, sim::kSmramBase + 0x100, {1, 2, 3, 4}),  // SMRAM is not the script's to write
      MemWriteNode(3, 0x90000200, {1, 2, 3, 4, 5, 6, 7, 8}),   // 64-bit
      {0x34, 0x12, 4, 0x00},                                   // an opcode the board does not know
  });
  board().pci().MemoryWrite(0x800F8040, 4, 0xDEAD0001);  // lost at the resume
  const std::vector<uint8_t> smram = Bytes(sim::kSmramBase + 0x100, 4);

  const sim::S3ResumeResult resume = ResumeFromS3();
  ASSERT_TRUE(resume.ok()) << resume.error;
  EXPECT_EQ(resume.base, table_);
  EXPECT_EQ(resume.script.nodes.size(), 5u);
  EXPECT_EQ(resume.replayed, 3u);
  EXPECT_EQ(board().pci().ConfigRead({0, 31, 0}, 0x40, 4), 0x0501u);
  EXPECT_EQ(board().pci().MemoryRead(0x90000100, 2), 0x2211u);
  EXPECT_EQ(Bytes(sim::kSmramBase + 0x100, 4), smram);
  ASSERT_EQ(resume.skipped.size(), 3u);
  EXPECT_NE(sim::DescribeSkippedWrite(resume.skipped[0]).find("SMRAM"), std::string::npos);
  EXPECT_NE(sim::DescribeSkippedWrite(resume.skipped[1]).find("64-bit"), std::string::npos);
  EXPECT_NE(sim::DescribeSkippedWrite(resume.skipped[2]).find("opcode 0x1234"), std::string::npos);
}

TEST_P(S3ResumeTest, NoRecordOrNoTableIsReported) {
  EXPECT_EQ(ResumeFromS3().error, "token 62 names no script table record");
  const uint64_t record = memory().AllocatePages(1, EfiACPIMemoryNVS);
  Write(record, formats::ScriptTableRecord{});
  board().SetPcd(formats::kScriptRecordToken, record);
  EXPECT_NE(ResumeFromS3().error.find("names no table"), std::string::npos);
  Write(record, formats::ScriptTableRecord{.Base = 0x1000});  // outside every allocation
  EXPECT_NE(ResumeFromS3().error.find("names no table"), std::string::npos);
}

// A write is skipped when any of its bytes lies in SMRAM; one that ends where SMRAM starts is
// replayed.
TEST_P(S3ResumeTest, SkipsEveryWriteThatTouchesSmram) {
  struct Case {
    const char *name;
    uint32_t width;  // the node's width code: 0, 1, 2 for 8, 16, 32 bits
    uint64_t address;
    bool replayed;
  };
  const uint64_t end = sim::kSmramBase + sim::kSmramSize;
  const Case cases[] = {
      {"32 bits ending where SMRAM starts", 2, sim::kSmramBase - 4, true},
      {"32 bits over SMRAM's first two bytes", 2, sim::kSmramBase - 2, false},
      {"32 bits over SMRAM's first byte", 2, sim::kSmramBase - 3, false},
      {"16 bits over SMRAM's first byte", 1, sim::kSmramBase - 1, false},
      {"32 bits inside SMRAM", 2, sim::kSmramBase + 0x100, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    const uint8_t bytes = uint8_t(1u << c.width);
    PlaceTable({MemWriteNode(c.width, c.address, std::vector<uint8_t>(bytes, 0xEE))});
    const uint64_t low = std::max<uint64_t>(c.address, sim::kSmramBase);
    const uint64_t high = std::min<uint64_t>(c.address + bytes, end);
    const std::vector<uint8_t> smram = Bytes(low, high - low);
    const sim::S3ResumeResult resume = ResumeFromS3();
    EXPECT_TRUE(resume.ok()) << resume.error;
    EXPECT_EQ(resume.replayed, c.replayed ? 1u : 0u);
    if (c.replayed) {
      EXPECT_EQ(Bytes(c.address, bytes), std::vector<uint8_t>(bytes, 0xEE));
    } else {
      EXPECT_EQ(Bytes(low, high - low), smram);
      EXPECT_EQ(resume.skipped.size(), 1u);
      if (!resume.skipped.empty())
        EXPECT_NE(sim::DescribeSkippedWrite(resume.skipped[0]).find("SMRAM"), std::string::npos);
    }
  }
}

INSTANTIATE_ON_BACKENDS(S3ResumeTest);

}  // namespace
}  // namespace board_test
