// The resume path's reader of the script table. It is board-side code that runs no module, so
// these are plain tests rather than one per back-end.
#include "sim/resume/script_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/table_bytes.h"

namespace {

using board_test::ClosedTable;
using board_test::MemWriteNode;

// The header's bytes the store never writes hold whatever the pages held; the reader skips them.
constexpr formats::ScriptTableHeader kHeaderWithStaleBytes = {formats::kScriptTableHeaderOpCode,
                                                              sizeof(formats::ScriptTableHeader),
                                                              {0x11, 0x22},
                                                              0,
                                                              {0x33, 0x44, 0x55, 0x66}};

std::vector<uint8_t> MemWrite32(uint32_t address, uint32_t value) {
  return board_test::BytesOf(formats::ScriptMemWrite32(address, value));
}

// Where the one node of a single-node table begins, and where its terminator does.
constexpr size_t kNode = sizeof(formats::ScriptTableHeader);
constexpr size_t kTerminator = kNode + sizeof(formats::ScriptMemWriteNode);
constexpr size_t kTotalLength = formats::kScriptTotalLengthOffset;

// The unknown node sits between two memory writes, so the third node is found only if the reader
// steps over the second by its NodeLength: 13 + 23 = 36, then 36 + 5 = 41.
TEST(ScriptParser, ReadsNodesByTheirLength) {
  const std::vector<uint8_t> two_bytes = MemWriteNode(1, 0x90000010, {0xAA, 0xBB, 0xCC, 0xDD});
  const std::vector<uint8_t> other = {0x34, 0x12, 5, 0xEE, 0xEE};
  const auto table = ClosedTable({MemWrite32(0x800F8044, 0x80), other, two_bytes}, kHeaderWithStaleBytes);
  // The claimed size is 100 bytes more than the vector holds, so the reader must take the table's
  // end from TotalLength. Reading on to the claimed end would leave the vector.
  const auto parsed = sim::ParseScriptTable(table.data(), table.size() + 100);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const sim::ParsedScript &script = *parsed;
  EXPECT_EQ(script.total_length, table.size());
  // The terminator ends the walk and is not listed as a node.
  ASSERT_EQ(script.nodes.size(), 3u);
  ASSERT_TRUE(script.nodes[0].mem_write);
  EXPECT_EQ(script.nodes[0].offset, kNode);
  EXPECT_EQ(script.nodes[0].mem_write->address, 0x800F8044u);
  EXPECT_EQ(script.nodes[0].mem_write->values, std::vector<uint64_t>{0x80});
  EXPECT_FALSE(script.nodes[1].mem_write) << "unknown opcodes are carried, not decoded";
  EXPECT_EQ(script.nodes[1].opcode, 0x1234);
  ASSERT_TRUE(script.nodes[2].mem_write);
  // Width 1 means two-byte values, so the four data bytes make two little-endian numbers: AA BB
  // gives 0xBBAA.
  EXPECT_EQ(script.nodes[2].mem_write->values, (std::vector<uint64_t>{0xBBAA, 0xDDCC}));
}

TEST(ScriptParser, RejectsMalformedTables) {
  struct Case {
    const char *name;
    std::vector<uint8_t> table;
    size_t available;  // 0: the table's size
    const char *message;
  };
  auto with = [](std::vector<uint8_t> table, size_t at, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), table.begin() + at);
    return table;
  };
  constexpr size_t kNodeLength = kNode + offsetof(formats::ScriptMemWriteNode, NodeLength);
  const auto good = ClosedTable({MemWrite32(0x800F8044, 0x80)});  // 39 bytes
  auto short_total = good;
  short_total[kTotalLength] = 30;  // TotalLength ends inside the node
  auto long_total = good;
  long_total[kTotalLength] = 40;
  auto open_table = good;
  open_table[kTotalLength] = 0;
  auto terminator_early = good;
  const std::vector<uint8_t> terminator = board_test::BytesOf(formats::kScriptTerminator);
  terminator_early.insert(terminator_early.begin() + kNode, terminator.begin(), terminator.end());
  terminator_early[kTotalLength] = uint8_t(terminator_early.size());
  const Case cases[] = {
      {"shorter than a header",
       {good.begin(), good.begin() + kTotalLength},
       0,
       "cannot hold the 13-byte header"},
      {"wrong header opcode", with(good, 0, {0xAB}), 0, "header opcode"},
      {"wrong header length", with(good, offsetof(formats::ScriptTableHeader, NodeLength), {12}), 0,
       "header opcode"},
      {"not closed", open_table, 0, "is the table closed?"},
      {"TotalLength past the memory", long_total, 39, "reaches past the 39 bytes"},
      {"node reaching past TotalLength", short_total, 0, "reaches past TotalLength 30"},
      {"NodeLength below a node head", with(good, kNodeLength, {2}), 0, "shorter than a node head"},
      {"memory write too short", with(good, kNodeLength, {10}), 0, "shorter than its fixed fields"},
      {"memory write of unknown width", with(good, kNode + offsetof(formats::ScriptMemWriteNode, Width), {7}),
       0, "unknown width"},
      {"values do not fill the node", with(good, kNode + offsetof(formats::ScriptMemWriteNode, Count), {2}),
       0, "do not fill"},
      {"terminator before the end", terminator_early, 0, "does not end the table"},
      {"terminator of the wrong length",
       with(good, kTerminator + offsetof(formats::ScriptTerminator, NodeLength), {4}), 0,
       "node at offset 36: NodeLength 4 reaches past"},
      {"no terminator", with(good, kTerminator, {0x01, 0x00, 0x03}), 0, "no terminator before TotalLength"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto script = sim::ParseScriptTable(c.table.data(), c.available ? c.available : c.table.size());
    EXPECT_FALSE(script.ok());
    EXPECT_NE(script.error().find(c.message), std::string::npos) << script.error();
  }
}

}  // namespace
