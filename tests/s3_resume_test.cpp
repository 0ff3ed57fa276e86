// The board's resume path on hand-made tables: what it replays, what it leaves out and why, and
// how it reports a record or table it cannot use. No module runs here.
#include "tests/board_fixture.h"

namespace board_test {
namespace {

class S3ResumeTest : public BoardTest {
 protected:
  // A record page and a table page in ACPI NVS memory holding `nodes` behind a header, closed.
  void PlaceTable(const std::vector<std::vector<uint8_t>> &nodes) {
    const uint64_t record = memory().AllocatePages(1, sim::kAcpiMemoryNvs);
    table_ = memory().AllocatePages(1, sim::kAcpiMemoryNvs);
    std::vector<uint8_t> bytes = {0xAA, 0x00, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const auto &node : nodes) bytes.insert(bytes.end(), node.begin(), node.end());
    bytes.insert(bytes.end(), {0xFF, 0x00, 0x03});
    const uint32_t total = uint32_t(bytes.size());
    std::memcpy(bytes.data() + 5, &total, 4);
    std::memcpy(memory().Bytes(table_, bytes.size()), bytes.data(), bytes.size());
    Write<uint64_t>(record, table_);
    board().SetPcd(62, record);
  }
  static std::vector<uint8_t> MemWrite(uint32_t width, uint64_t address, std::vector<uint8_t> values) {
    std::vector<uint8_t> node = {0x02, 0x00, uint8_t(19 + values.size())};
    auto put = [&node](const auto &field) {
      const auto *raw = reinterpret_cast<const uint8_t *>(&field);
      node.insert(node.end(), raw, raw + sizeof field);
    };
    put(width);
    put(uint32_t(values.size() >> width));  // Count
    put(address);
    node.insert(node.end(), values.begin(), values.end());
    return node;
  }
  uint64_t table_ = 0;
};

TEST_P(S3ResumeTest, ReplaysWhatItCanAndSaysWhatItLeftOut) {
  PlaceTable({
      MemWrite(2, 0x800F8040, {0x01, 0x05, 0, 0}),         // ACPI base register, 32 bits
      MemWrite(0, 0x90000100, {0x11, 0x22}),               // two bytes of NIC memory
      MemWrite(2, sim::kSmramBase + 0x100, {1, 2, 3, 4}),  // SMRAM is not the script's to write
      MemWrite(3, 0x90000200, {1, 2, 3, 4, 5, 6, 7, 8}),   // 64-bit
      {0x34, 0x12, 4, 0x00},                               // an opcode the board does not know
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
  const uint64_t record = memory().AllocatePages(1, sim::kAcpiMemoryNvs);
  std::memset(memory().Bytes(record, 16), 0, 16);
  board().SetPcd(62, record);
  EXPECT_NE(ResumeFromS3().error.find("names no table"), std::string::npos);
  Write<uint64_t>(record, 0x1000);  // outside every allocation
  EXPECT_NE(ResumeFromS3().error.find("names no table"), std::string::npos);
}

INSTANTIATE_ON_BACKENDS(S3ResumeTest);

}  // namespace
}  // namespace board_test
