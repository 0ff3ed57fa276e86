// MEMORY_DATA_PPI as its caller sees it: the ten slots, what the data slots write and what they
// leave alone, and MemoryDataTable against the memory vendor's sheet. Pointers and results are
// read at the module's width, so the checks hold unchanged for the IA-32 image.
#include <sstream>

#include "sim/formats/memory_data.h"
#include "tests/board_fixture.h"

namespace board_test {
namespace {

// Addresses nothing maps, for the arguments a slot must not read.
constexpr uint64_t kUnreadArg1 = 0x0BAD0000;
constexpr uint64_t kUnreadArg2 = 0x0BAD1000;
constexpr uint8_t kUntouched = 0xA5;

// The vendor sheet as text, one row per head byte or entry, columns records 0 to 3.
const char *const kSheetHead[] = {
    "00 | 00 | 01 | 01",  // 0
    "07 | 07 | 07 | 07",  // 1
    "00 | 00 | 00 | 00",  // 2
    "2E | 2E | 2E | 2E",  // 3
    "00 | 01 | 00 | 01",  // 4
    "08 | 08 | 08 | 08",  // 5
    "28 | 28 | 28 | 28",  // 6
    "32 | 32 | 32 | 32",  // 7
    "00 | 00 | 00 | 00",  // 8
    "02 | 02 | 02 | 02",  // 9
    "01 | 01 | 01 | 01",  // 10
    "41 | 41 | 41 | 41",  // 11
    "05 | 05 | 05 | 05",  // 12
};
const char *const kSheetFourByteEntries[] = {
    "3F 36 32 29 | 3F 35 3B 31 | 3F 35 39 2F | 3F 34 34 29",  // 0
    "3F 35 33 29 | 3F 36 3A 31 | 3F 35 3C 32 | 3F 35 32 28",  // 1
    "3F 35 32 28 | 3F 36 37 2E | 3F 36 36 2D | 3F 34 33 28",  // 2
    "3F 34 33 28 | 3F 36 38 2F | 3F 36 36 2D | 3F 34 34 29",  // 3
    "3F 36 31 28 | 3F 35 3B 31 | 3F 36 37 2E | 3F 35 32 28",  // 4
    "3F 35 33 29 | 3F 34 39 2E | 3F 36 3A 31 | 3F 35 33 29",  // 5
    "3F 35 32 28 | 3F 35 38 2E | 3F 36 3A 31 | 3F 36 33 2A",  // 6
    "3F 35 33 29 | 3F 35 3A 30 | 3F 36 37 2E | 3F 34 34 29",  // 7
    "3F 35 33 29 | 3F 34 3C 31 | 3F 35 3A 30 | 3F 34 35 2A",  // 8
    "3F 35 33 29 | 3F 35 38 2E | 3F 36 37 2E | 3F 35 32 28",  // 9
    "3F 35 33 29 | 3F 36 36 2D | 3F 35 39 2F | 3F 35 32 28",  // 10
    "3F 34 34 29 | 3F 36 37 2E | 3F 35 38 2E | 3F 36 33 2A",  // 11
    "3F 35 34 2A | 3F 34 3A 2F | 3F 36 37 2E | 3F 35 33 29",  // 12
    "3F 35 33 29 | 3F 36 38 2F | 3F 36 36 2D | 3F 36 32 29",  // 13
    "3F 35 34 2A | 3F 35 37 2D | 3F 36 37 2E | 3F 35 32 28",  // 14
    "3F 35 34 2A | 3F 36 36 2D | 3F 35 37 2D | 3F 37 35 2D",  // 15
    "3F 35 33 29 | 3F 36 36 2D | 3F 36 35 2C | 3F 35 32 28",  // 16
    "3F 35 33 29 | 3F 35 37 2D | 3F 36 37 2E | 3F 35 32 28",  // 17
    "3F 35 33 29 | 3F 35 37 2D | 3F 36 35 2C | 3F 35 33 29",  // 18
    "3F 36 32 29 | 3F 36 36 2D | 3F 35 37 2D | 3F 35 33 29",  // 19
};
const uint8_t kSheetOneByteEntry[] = {0x06, 0x02, 0x01, 0x06};

constexpr size_t kRecordSize = formats::kMemoryDataRecordSize;
constexpr size_t kTableSize = formats::kMemoryDataTableSize;

// Splits a sheet row into its four columns of hex bytes.
std::vector<std::vector<uint8_t>> Columns(const char *row) {
  std::vector<std::vector<uint8_t>> columns(1);
  std::istringstream in(row);
  std::string token;
  while (in >> token) {
    if (token == "|") {
      columns.emplace_back();
    } else {
      columns.back().push_back(uint8_t(std::stoul(token, nullptr, 16)));
    }
  }
  return columns;
}

// The table as the sheet gives it: records back to back, each head, entries, one-byte entries.
std::vector<uint8_t> SheetTable() {
  std::vector<uint8_t> table;
  for (size_t record = 0; record < formats::kMemoryDataRecordCount; ++record) {
    for (const char *row : kSheetHead) table.push_back(Columns(row).at(record).at(0));
    for (const char *row : kSheetFourByteEntries) {
      const std::vector<uint8_t> entry = Columns(row).at(record);
      table.insert(table.end(), entry.begin(), entry.end());
    }
    table.insert(table.end(), formats::kMemoryDataOneByteEntries, kSheetOneByteEntry[record]);
  }
  return table;
}

class MemoryDataPpiTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    module_ = &StartMemDataPei();
  }
  int width() { return pei_pointer_size(); }

  struct TableCall {
    uint32_t result;
    std::vector<uint8_t> size_bytes;     // the UINT32 and the four bytes after it
    std::vector<uint8_t> pointer_bytes;  // the pointer and eight bytes after it
    uint64_t table;
  };
  // Slot 5 with its 3rd and 5th arguments pointing at memory that must stay as it is.
  TableCall CallGetTable(uint64_t third, uint64_t fifth) {
    const uint64_t size = Scratch(8, kUntouched);
    const uint64_t pointer = Scratch(16, kUntouched);
    const bool widths_seen = WatchStores(size, 8) && WatchStores(pointer, 16);
    TableCall call;
    call.result = uint32_t(CallMemDataSlot(5, {kUnreadArg1, kUnreadArg2, third, size, fifth, pointer}));
    call.size_bytes = Bytes(size, 8);
    call.pointer_bytes = Bytes(pointer, uint64_t(width()) + 8);
    call.table = memory().ReadPointer(pointer, width());
    // The UINT32 and the pointer each go in by one store of their own width.
    if (widths_seen) {
      std::vector<Store> stores;
      for (const Store &store : WatchedStores()) {
        if (store.address - size < 8 || store.address - pointer < 16) stores.push_back(store);
      }
      EXPECT_EQ(stores, (std::vector<Store>{{size, 4, 0x1C4}, {pointer, width(), call.table}}));
    }
    return call;
  }

  const sim::LoadedModule *module_ = nullptr;
};

TEST_P(MemoryDataPpiTest, FourSlotsAreFilledAndSixAreEmpty) {
  const struct {
    int slot;
    const char *routine;  // nullptr: the slot is empty
  } slots[] = {
      {0, "MemDataAnswerFalse"},
      {1, nullptr},
      {2, nullptr},
      {3, "MemDataGetConfig"},
      {4, "MemDataAnswerTrue"},
      {5, "MemDataGetTable"},
      {6, nullptr},
      {7, nullptr},
      {8, nullptr},
      {9, nullptr},
  };
  for (const auto &s : slots) {
    SCOPED_TRACE(s.slot);
    if (s.routine == nullptr) {
      EXPECT_EQ(MemDataSlot(s.slot), 0u);
      continue;
    }
    const uint64_t routine = RequireSymbol(*module_, s.routine);
    if (routine == 0) return;
    EXPECT_EQ(MemDataSlot(s.slot), routine);
  }
}

TEST_P(MemoryDataPpiTest, AnswerSlotsAreConstant) {
  // A BOOLEAN comes back in the low byte only.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(uint8_t(CallMemDataSlot(0, {})), 0u);
    EXPECT_EQ(uint8_t(CallMemDataSlot(4, {})), 1u);
  }
}

TEST_P(MemoryDataPpiTest, GetConfigWritesFourBytesAndTheFlag) {
  const uint64_t config = Scratch(8, kUntouched);
  const uint64_t flag = Scratch(4, kUntouched);
  const bool widths_seen = WatchStores(config, 8) && WatchStores(flag, 4);
  const uint32_t result = uint32_t(CallMemDataSlot(3, {kUnreadArg1, kUnreadArg2, config, flag}));
  EXPECT_EQ(result, 0u);
  // The caller's buffer is only known to hold bytes: each goes in as a store of its own.
  if (widths_seen) {
    EXPECT_EQ(WatchedStores(), (std::vector<Store>{{config, 1, 0x7F},
                                                   {config + 1, 1, 0x08},
                                                   {config + 2, 1, 0x01},
                                                   {config + 3, 1, 0x01},
                                                   {flag, 1, 0x01}}));
  }
  EXPECT_EQ(Bytes(config, 8),
            (std::vector<uint8_t>{0x7F, 0x08, 0x01, 0x01, kUntouched, kUntouched, kUntouched, kUntouched}));
  EXPECT_EQ(Bytes(flag, 4), (std::vector<uint8_t>{0x01, kUntouched, kUntouched, kUntouched}));
}

TEST_P(MemoryDataPpiTest, GetTableHandsOutTheSameTableEveryCall) {
  const uint64_t third = Scratch(16, kUntouched);
  const uint64_t fifth = Scratch(16, kUntouched);
  const TableCall first = CallGetTable(third, fifth);
  const TableCall second = CallGetTable(third, fifth);
  for (const TableCall &call : {first, second}) {
    EXPECT_EQ(call.result, 1u);
    EXPECT_EQ(call.size_bytes,
              (std::vector<uint8_t>{0xC4, 0x01, 0x00, 0x00, kUntouched, kUntouched, kUntouched, kUntouched}));
    // Nothing is written past the pointer's own width.
    EXPECT_EQ(std::vector<uint8_t>(call.pointer_bytes.begin() + width(), call.pointer_bytes.end()),
              std::vector<uint8_t>(8, kUntouched));
  }
  EXPECT_EQ(first.table, second.table);
  EXPECT_EQ(Bytes(third, 16), std::vector<uint8_t>(16, kUntouched));
  EXPECT_EQ(Bytes(fifth, 16), std::vector<uint8_t>(16, kUntouched));

  const uint64_t image_table = RequireSymbol(*module_, "MemoryDataTable");
  if (image_table == 0) return;
  EXPECT_EQ(first.table, image_table);
}

TEST_P(MemoryDataPpiTest, TableMatchesTheSheet) {
  const uint64_t address = CallGetTable(Scratch(4), Scratch(4)).table;
  const std::vector<uint8_t> table = Bytes(address, kTableSize);
  EXPECT_EQ(
      std::vector<uint8_t>(table.begin(), table.begin() + formats::kMemoryDataHeadBytes),
      (std::vector<uint8_t>{0x00, 0x07, 0x00, 0x2E, 0x00, 0x08, 0x28, 0x32, 0x00, 0x02, 0x01, 0x41, 0x05}));
  EXPECT_EQ(table[kRecordSize], 0x00);  // record 1's head begins
  EXPECT_EQ(table[kTableSize - 1], 0x06);

  const std::vector<uint8_t> sheet = SheetTable();
  ASSERT_EQ(sheet.size(), kTableSize);
  for (size_t i = 0; i < kTableSize; ++i) {
    SCOPED_TRACE("record " + std::to_string(i / kRecordSize) + " byte " + std::to_string(i % kRecordSize));
    ASSERT_EQ(table[i], sheet[i]);
  }
}

INSTANTIATE_ON_BACKENDS(MemoryDataPpiTest);

}  // namespace
}  // namespace board_test
