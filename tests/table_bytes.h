// Resume script tables and nodes as bytes, for tests that hand the resume path tables of their
// own, and the bytes of any packed record.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/formats/script_table.h"

namespace board_test {

// The sizes the tests' arithmetic on tables uses.
inline constexpr uint32_t kHeaderSize = sizeof(formats::ScriptTableHeader);
inline constexpr uint8_t kNodeSize = sizeof(formats::ScriptMemWriteNode);
inline constexpr uint32_t kTerminatorSize = sizeof(formats::ScriptTerminator);

template <typename T>
std::vector<uint8_t> BytesOf(const T &value) {
  const auto *raw = reinterpret_cast<const uint8_t *>(&value);
  return {raw, raw + sizeof value};
}
template <typename T>
void Append(std::vector<uint8_t> &bytes, const T &value) {
  const std::vector<uint8_t> more = BytesOf(value);
  bytes.insert(bytes.end(), more.begin(), more.end());
}

inline constexpr formats::ScriptTableHeader kPlainHeader = {
    formats::kScriptTableHeaderOpCode, sizeof(formats::ScriptTableHeader), {}, 0, {}};

// A closed table: the header, the nodes, the terminator, with TotalLength set to match.
inline std::vector<uint8_t> ClosedTable(const std::vector<std::vector<uint8_t>> &nodes,
                                        const formats::ScriptTableHeader &header = kPlainHeader) {
  std::vector<uint8_t> table = BytesOf(header);
  for (const auto &node : nodes) table.insert(table.end(), node.begin(), node.end());
  Append(table, formats::kScriptTerminator);
  const uint32_t total = uint32_t(table.size());
  std::memcpy(table.data() + formats::kScriptTotalLengthOffset, &total, sizeof total);
  return table;
}

// A memory-write node of any width: the fixed fields, then the values' bytes; Count follows
// from how many values of that width they hold.
inline std::vector<uint8_t> MemWriteNode(uint32_t width, uint64_t address,
                                         const std::vector<uint8_t> &values) {
  const formats::ScriptMemWriteNode fixed{formats::kScriptMemWriteOpCode,
                                          uint8_t(formats::kScriptMemWriteFixedLength + values.size()),
                                          width,
                                          uint32_t(values.size() >> width),
                                          address,
                                          0};
  std::vector<uint8_t> node = BytesOf(fixed);
  node.resize(formats::kScriptMemWriteFixedLength);
  node.insert(node.end(), values.begin(), values.end());
  return node;
}

}  // namespace board_test
