// The script table before the lock: making the table, growth by moves, the close, and what a
// failed allocation or an exhausted page count leaves behind.
#include "firmware/status.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "tests/board_fixture.h"
#include "tests/table_bytes.h"

namespace board_test {
namespace {

constexpr uint64_t kPage = formats::kScriptPageSize;

class ScriptBootAppendTest : public BoardTest {
 protected:
  // Starts one copy outside SMM; false (and the test skipped) when the image folded a routine.
  bool Start() {
    const sim::LoadedModule &module = StartHookDxe();
    reserve_ = RequireSymbol(module, "ScriptReserveEntry");
    if (reserve_ == 0) return false;
    close_ = RequireSymbol(module, "ScriptCloseTable");
    return close_ != 0;
  }
  uint64_t Reserve(uint8_t size) { return board().CallModule(reserve_, {size}, sim::CpuMode::kNormal); }
  uint64_t Close() { return board().CallModule(close_, {}, sim::CpuMode::kNormal); }
  uint64_t RecordAddress() { return board().GetPcd(formats::kScriptRecordToken); }
  formats::ScriptTableRecord Record() { return Read<formats::ScriptTableRecord>(RecordAddress()); }
  void SetRecord(const formats::ScriptTableRecord &record) { Write(RecordAddress(), record); }
  // Appends memory-write-sized nodes, each filled with its index so that a move can be checked
  // byte by byte.
  void AppendNodes(int count) {
    for (int i = 0; i < count; ++i) {
      const uint64_t room = Reserve(kNodeSize);
      ASSERT_NE(room, 0u) << "node " << i;
      std::memset(memory().Bytes(room, kNodeSize), uint8_t(i), kNodeSize);
    }
  }

  uint64_t reserve_ = 0, close_ = 0;
};

TEST_P(ScriptBootAppendTest, FirstAppendMakesTheTable) {
  if (!Start()) return;
  const size_t allocations = board().CountCalls("AllocatePages");
  const uint64_t room = Reserve(kNodeSize);
  EXPECT_EQ(board().CountCalls("AllocatePages"), allocations + 1);
  const formats::ScriptTableRecord record = Record();
  ASSERT_NE(record.Base, 0u);
  EXPECT_LT(record.Base + formats::kScriptFirstPageCount * kPage, 0x100000000ull);
  EXPECT_EQ(memory().Allocations().at(record.Base).pages, 4u);
  EXPECT_EQ(memory().TypeOf(record.Base), EfiACPIMemoryNVS);
  EXPECT_EQ(record.Length, 36u);
  EXPECT_EQ(record.PageCount, 4u);
  EXPECT_FALSE(record.Frozen);
  EXPECT_FALSE(record.SmmOwned);
  EXPECT_EQ(room, record.Base + kHeaderSize);
  const std::vector<uint8_t> head = Bytes(record.Base, 3);
  EXPECT_EQ(head, (std::vector<uint8_t>{0xAA, 0x00, 0x0D}));
  EXPECT_EQ(ScriptTotalLength(record.Base), 0u);
}

TEST_P(ScriptBootAppendTest, TableMovesWhenTheLastTwoPagesWouldBeReached) {
  if (!Start()) return;
  AppendNodes(355);
  formats::ScriptTableRecord record = Record();
  EXPECT_EQ(record.Length, 8178u);
  EXPECT_EQ(record.PageCount, 4u);
  const uint64_t old_base = record.Base;
  // Header bytes the store never writes travel with the table.
  Write<uint16_t>(old_base + offsetof(formats::ScriptTableHeader, Unused0), 0xBEEF);
  Write<uint32_t>(old_base + offsetof(formats::ScriptTableHeader, Unused1), 0xCAFEF00D);
  const std::vector<uint8_t> before = Bytes(old_base, 8178);

  const uint64_t room = Reserve(kNodeSize);
  record = Record();
  EXPECT_NE(record.Base, old_base);
  EXPECT_EQ(record.PageCount, 6u);
  EXPECT_EQ(record.Length, 8178u + kNodeSize);
  EXPECT_EQ(room, record.Base + 8178);
  EXPECT_EQ(memory().Allocations().at(record.Base).pages, 6u);
  EXPECT_EQ(memory().TypeOf(record.Base), EfiACPIMemoryNVS);
  EXPECT_EQ(memory().Allocations().count(old_base), 0u) << "the old pages are freed";
  EXPECT_EQ(board().CountCalls("FreePages"), 1u);
  EXPECT_EQ(Bytes(record.Base, 8178), before);
}

TEST_P(ScriptBootAppendTest, NodeAndTerminatorMayEndExactlyAtTheReservedPages) {
  if (!Start()) return;
  AppendNodes(355);
  const uint64_t base = Record().Base;
  // 8178 + 11 + 3 = 8192: the terminator's room ends right where the last two pages begin.
  EXPECT_EQ(Reserve(11), base + 8178);
  EXPECT_EQ(Reserve(0), base + 8189);
  EXPECT_EQ(Record().PageCount, 4u);
  EXPECT_EQ(Record().Base, base);
  // One byte more needs the move.
  EXPECT_NE(Reserve(1), base + 8189);
  EXPECT_EQ(Record().PageCount, 6u);
  EXPECT_EQ(Record().Length, 8190u);
}

TEST_P(ScriptBootAppendTest, LastTwoPagesStayFreeWhateverTheSizes) {
  if (!Start()) return;
  // Sizes 0 to 255 in turn, through several moves: every append keeps room for a terminator
  // below the last two pages and writes no terminator or total length.
  // Three moves take about 200 appends; a store that never moves the table must not hang the test.
  constexpr int kMostAppends = 2000;
  uint16_t moves = 0, pages = formats::kScriptFirstPageCount;
  for (int i = 0; moves < 3; ++i) {
    ASSERT_LT(i, kMostAppends) << "the table made only " << moves << " moves in " << kMostAppends
                               << " appends";
    const uint8_t size = uint8_t(i * 37);
    const formats::ScriptTableRecord before = Record();
    const uint64_t room = Reserve(size);
    ASSERT_NE(room, 0u);
    const formats::ScriptTableRecord after = Record();
    ASSERT_EQ(room, after.Base + (before.Base ? before.Length : kHeaderSize));
    ASSERT_LE(after.Length + kTerminatorSize, (after.PageCount - formats::kScriptReservedPages) * kPage)
        << "append " << i;
    ASSERT_EQ(ScriptTotalLength(after.Base), 0u);
    if (after.PageCount != pages) {
      ASSERT_EQ(after.PageCount, pages + formats::kScriptGrowthPages) << "a move adds exactly two pages";
      pages = after.PageCount;
      ++moves;
    }
  }
}

TEST_P(ScriptBootAppendTest, SizeZeroReturnsTheEndAndChangesNothing) {
  if (!Start()) return;
  // On a new record it makes the table first.
  EXPECT_EQ(Reserve(0), Record().Base + kHeaderSize);
  EXPECT_EQ(Record().Length, kHeaderSize);
  AppendNodes(1);
  const formats::ScriptTableRecord before = Record();
  EXPECT_EQ(Reserve(0), before.Base + before.Length);
  const formats::ScriptTableRecord after = Record();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_P(ScriptBootAppendTest, FailedAllocationChangesNothing) {
  if (!Start()) return;
  // No table yet: the record stays empty and the next append tries again.
  board().FailService("AllocatePages", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Reserve(kNodeSize), 0u);
  EXPECT_EQ(Record().Base, 0u);
  EXPECT_EQ(Record().Length, 0u);
  EXPECT_NE(Reserve(kNodeSize), 0u);

  // A failed move leaves the old table in place and in use.
  AppendNodes(354);
  const formats::ScriptTableRecord before = Record();
  board().FailService("AllocatePages", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Reserve(kNodeSize), 0u);
  formats::ScriptTableRecord after = Record();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  EXPECT_EQ(board().CountCalls("FreePages"), 0u);
  // The next append moves the table after all.
  const uint64_t room = Reserve(kNodeSize);
  after = Record();
  EXPECT_EQ(after.PageCount, 6u);
  EXPECT_EQ(room, after.Base + before.Length);
}

TEST_P(ScriptBootAppendTest, WithoutARecordNothingIsReservedOrClosed) {
  // The record's page is the store's first allocation: refused, the driver starts without one.
  board().FailService("AllocatePages", EFI_OUT_OF_RESOURCES);
  if (!Start()) return;
  ASSERT_EQ(RecordAddress(), 0u);
  const size_t allocations = board().CountCalls("AllocatePages");
  board().log().Clear();
  EXPECT_EQ(Reserve(kNodeSize), 0u);
  EXPECT_EQ(Close(), 0u);
  EXPECT_EQ(board().CountCalls("AllocatePages"), allocations);
  EXPECT_TRUE(board().log().Entries().empty());
  EXPECT_EQ(RecordAddress(), 0u);
}

TEST_P(ScriptBootAppendTest, MoveBeyondTheLargestPageCountIsRefused) {
  if (!Start()) return;
  struct Case {
    const char *name;
    uint16_t pages;
    bool allocates;  // whether the store may ask for the larger table at all
  };
  const Case cases[] = {
      {"one move below the limit", 65533, true},
      {"move would reach 65536", 65534, false},
      {"at the limit", 65535, false},
  };
  const uint64_t table = Scratch(kPage, 0x11);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A record claiming a huge table that is full up to its last two pages.
    const uint32_t length = uint32_t((uint64_t(c.pages) - 2) * kPage - 10);
    const formats::ScriptTableRecord full{table, length, c.pages, 0, 0};
    SetRecord(full);
    const size_t allocations = board().CountCalls("AllocatePages");
    // The board cannot give 65535 pages either, so every case ends in NULL; only the first asks.
    EXPECT_EQ(Reserve(kNodeSize), 0u);
    EXPECT_EQ(board().CountCalls("AllocatePages"), allocations + (c.allocates ? 1 : 0));
    const formats::ScriptTableRecord after = Record();
    EXPECT_EQ(std::memcmp(&full, &after, sizeof full), 0);
    EXPECT_EQ(Bytes(table, 16), std::vector<uint8_t>(16, 0x11));
  }
}

TEST_P(ScriptBootAppendTest, CloseTerminatesWithoutCountingTheTerminator) {
  if (!Start()) return;
  // No table: nothing is written.
  const std::vector<uint8_t> page = Bytes(RecordAddress(), kPage);
  EXPECT_EQ(Close(), 0u);
  EXPECT_EQ(Bytes(RecordAddress(), kPage), page);

  AppendNodes(1);
  const uint64_t base = Record().Base;
  EXPECT_EQ(Close(), base);
  EXPECT_EQ(Bytes(base + 36, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x03}));
  EXPECT_EQ(ScriptTotalLength(base), 39u);
  EXPECT_EQ(Record().Length, 36u);
}

INSTANTIATE_ON_BACKENDS(ScriptBootAppendTest);

}  // namespace
}  // namespace board_test
