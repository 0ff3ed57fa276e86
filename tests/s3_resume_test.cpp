// The board's resume path on hand-made tables: what it replays, what it leaves out and why, and
// how it reports a record or table it cannot use. No module runs here.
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
    Write(record, board::ScriptTableRecord{.Base = table_});
    board().SetPcd(board::kScriptRecordToken, record);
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
  EXPECT_NE(resume.skipped[0].find("SMRAM"), std::string::npos);
  EXPECT_NE(resume.skipped[1].find("64-bit"), std::string::npos);
  EXPECT_NE(resume.skipped[2].find("opcode 0x1234"), std::string::npos);
}

TEST_P(S3ResumeTest, NoRecordOrNoTableIsReported) {
  EXPECT_EQ(ResumeFromS3().error, "token 62 names no script table record");
  const uint64_t record = memory().AllocatePages(1, EfiACPIMemoryNVS);
  Write(record, board::ScriptTableRecord{});
  board().SetPcd(board::kScriptRecordToken, record);
  EXPECT_NE(ResumeFromS3().error.find("names no table"), std::string::npos);
  Write(record, board::ScriptTableRecord{.Base = 0x1000});  // outside every allocation
  EXPECT_NE(ResumeFromS3().error.find("names no table"), std::string::npos);
}

INSTANTIATE_ON_BACKENDS(S3ResumeTest);

}  // namespace
}  // namespace board_test
