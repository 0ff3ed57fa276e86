// Reads a resume script table as the firmware's resume path would: the 13-byte header, nodes by
// their NodeLength up to TotalLength, and the terminator at its end. Everything is bounds-checked;
// a malformed table is rejected with a message that says where and why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostlib/result.h"

namespace sim {

struct ScriptMemWrite {
  uint32_t width;  // 0, 1, 2, 3: 8, 16, 32, 64 bits
  uint32_t count;
  uint64_t address;
  std::vector<uint64_t> values;
  int value_bytes() const { return 1 << width; }
};

struct ScriptNode {
  size_t offset;
  uint16_t opcode;
  uint8_t length;
  std::optional<ScriptMemWrite> mem_write;  // for memory-write nodes
};

struct ParsedScript {
  uint32_t total_length = 0;
  std::vector<ScriptNode> nodes;  // the writers' nodes, header and terminator left out
};

// `available` is how many bytes may be read from `bytes`; TotalLength must lie within it. A rejected
// table's message says where and why.
hostlib::Result<ParsedScript> ParseScriptTable(const uint8_t *bytes, size_t available);

std::string DescribeScriptNode(const ScriptNode &node);

}  // namespace sim
