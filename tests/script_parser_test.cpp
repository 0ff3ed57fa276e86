// The resume path's reader of the script table. It is board-side code that runs no module, so
// these are plain tests rather than one per back-end.
#include "sim/resume/script_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A closed table: header, the given nodes, terminator; TotalLength set to match.
std::vector<uint8_t> ClosedTable(const std::vector<std::vector<uint8_t>> &nodes) {
  std::vector<uint8_t> table = {0xAA, 0x00, 13, 0x11, 0x22, 0, 0, 0, 0, 0x33, 0x44, 0x55, 0x66};
  for (const auto &node : nodes) table.insert(table.end(), node.begin(), node.end());
  table.insert(table.end(), {0xFF, 0x00, 0x03});
  const uint32_t total = uint32_t(table.size());
  std::memcpy(table.data() + 5, &total, 4);
  return table;
}

std::vector<uint8_t> MemWrite32(uint32_t address, uint32_t value) {
  std::vector<uint8_t> node = {0x02, 0x00, 23, 2, 0, 0, 0, 1, 0, 0, 0};
  node.resize(23);
  std::memcpy(node.data() + 11, &address, 4);
  std::memcpy(node.data() + 19, &value, 4);
  return node;
}

TEST(ScriptParser, ReadsNodesByTheirLength) {
  std::vector<uint8_t> two_bytes = {0x02, 0x00, 23,   1, 0, 0, 0, 2,    0,    0,    0,   0x10,
                                    0,    0,    0x90, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
  const std::vector<uint8_t> other = {0x34, 0x12, 5, 0xEE, 0xEE};
  const auto table = ClosedTable({MemWrite32(0x800F8044, 0x80), other, two_bytes});
  const auto parsed = sim::ParseScriptTable(table.data(), table.size() + 100);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const sim::ParsedScript &script = *parsed;
  EXPECT_EQ(script.total_length, table.size());
  ASSERT_EQ(script.nodes.size(), 3u);
  ASSERT_TRUE(script.nodes[0].mem_write);
  EXPECT_EQ(script.nodes[0].offset, 13u);
  EXPECT_EQ(script.nodes[0].mem_write->address, 0x800F8044u);
  EXPECT_EQ(script.nodes[0].mem_write->values, std::vector<uint64_t>{0x80});
  EXPECT_FALSE(script.nodes[1].mem_write) << "unknown opcodes are carried, not decoded";
  EXPECT_EQ(script.nodes[1].opcode, 0x1234);
  ASSERT_TRUE(script.nodes[2].mem_write);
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
  const auto good = ClosedTable({MemWrite32(0x800F8044, 0x80)});  // 39 bytes
  auto short_total = good;
  short_total[5] = 30;  // TotalLength ends inside the node
  auto long_total = good;
  long_total[5] = 40;
  auto open_table = good;
  open_table[5] = 0;
  auto terminator_early = ClosedTable({MemWrite32(0x800F8044, 0x80)});
  terminator_early.insert(terminator_early.begin() + 13, {0xFF, 0x00, 0x03});
  terminator_early[5] = uint8_t(terminator_early.size());
  const Case cases[] = {
      {"shorter than a header", {0xAA, 0x00, 13, 0, 0}, 0, "cannot hold the 13-byte header"},
      {"wrong header opcode", with(good, 0, {0xAB}), 0, "header opcode"},
      {"wrong header length", with(good, 2, {12}), 0, "header opcode"},
      {"not closed", open_table, 0, "is the table closed?"},
      {"TotalLength past the memory", long_total, 39, "reaches past the 39 bytes"},
      {"node reaching past TotalLength", short_total, 0, "reaches past TotalLength 30"},
      {"NodeLength below a node head", with(good, 15, {2}), 0, "shorter than a node head"},
      {"memory write too short", with(good, 15, {10}), 0, "shorter than its fixed fields"},
      {"memory write of unknown width", with(good, 16, {7}), 0, "unknown width"},
      {"values do not fill the node", with(good, 20, {2}), 0, "do not fill"},
      {"terminator before the end", terminator_early, 0, "does not end the table"},
      {"terminator of the wrong length", with(good, 38, {4}), 0,
       "node at offset 36: NodeLength 4 reaches past"},
      {"no terminator", with(good, 36, {0x01, 0x00, 0x03}), 0, "no terminator before TotalLength"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto script = sim::ParseScriptTable(c.table.data(), c.available ? c.available : c.table.size());
    EXPECT_FALSE(script.ok());
    EXPECT_NE(script.error().find(c.message), std::string::npos) << script.error();
  }
}

}  // namespace
