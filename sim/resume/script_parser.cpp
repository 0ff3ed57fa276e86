#include "sim/resume/script_parser.h"

#include <cstdio>

#include "hostlib/byte_reader.h"
#include "sim/formats/script_table.h"

namespace sim {

using hostlib::ByteReader;
using hostlib::Failure;
using hostlib::Result;

namespace {

constexpr size_t kHeaderLength = sizeof(formats::ScriptTableHeader);
constexpr size_t kNodeHeadLength = sizeof(formats::ScriptNodeHead);
constexpr size_t kTerminatorLength = sizeof(formats::ScriptTerminator);

// Arguments are widened to unsigned long long, so every conversion in a format needs the ll
// length. Arguments the format does not use are ignored, which is why the defaults do no harm.
std::string Format(const char *format, unsigned long long a, unsigned long long b = 0,
                   unsigned long long c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The body of a memory-write node (after its head).
Result<ScriptMemWrite> ReadMemWrite(ByteReader body, size_t offset, size_t length) {
  ScriptMemWrite write{};
  const auto width = body.Read<uint32_t>();
  const auto count = body.Read<uint32_t>();
  const auto address = body.Read<uint64_t>();
  if (!width || !count || !address) {
    return Failure(
        Format("memory-write node at offset %llu: NodeLength %llu is shorter than its fixed fields", offset,
               length));
  }
  write.width = *width;
  write.count = *count;
  write.address = *address;
  // Must come before value_bytes(), which shifts 1 by the width: 3 gives 8 bytes, while a large
  // width from the table would be an undefined shift.
  if (write.width > 3) {
    return Failure(Format("memory-write node at offset %llu: unknown width %llu", offset, write.width));
  }
  // The product is taken in 64 bits: 0x40000000 values of 4 bytes would wrap to 0 in 32 bits and
  // match an empty body. With 8 bytes left and width 2, the count must be 2. This exact match is
  // also what allows the loop below to dereference its reads unchecked. A count of 0 with nothing
  // left is accepted.
  if (uint64_t(write.count) * write.value_bytes() != body.remaining()) {
    return Failure(Format("memory-write node at offset %llu: %llu values do not fill NodeLength %llu", offset,
                          write.count, length));
  }
  for (uint32_t i = 0; i < write.count; ++i) {
    uint64_t value = 0;
    switch (write.width) {
      case 0:
        value = *body.Read<uint8_t>();
        break;
      case 1:
        value = *body.Read<uint16_t>();
        break;
      case 2:
        value = *body.Read<uint32_t>();
        break;
      default:
        value = *body.Read<uint64_t>();
        break;
    }
    write.values.push_back(value);
  }
  return write;
}

}  // namespace

Result<ParsedScript> ParseScriptTable(const uint8_t *bytes, size_t available) {
  ParsedScript script;
  ByteReader table(bytes, available);
  const auto opcode = table.Read<uint16_t>();
  const auto length = table.Read<uint8_t>();
  table.Skip(formats::kScriptTotalLengthOffset - kNodeHeadLength);
  const auto total = table.Read<uint32_t>();
  if (!opcode || !length || !total || available < kHeaderLength) {
    return Failure(Format("%llu bytes cannot hold the 13-byte header", available));
  }
  if (*opcode != formats::kScriptTableHeaderOpCode || *length != kHeaderLength) {
    return Failure(Format("header opcode 0x%04llx length %llu, expected 0x00aa length 13", *opcode, *length));
  }
  script.total_length = *total;
  if (*total < kHeaderLength + kTerminatorLength) {
    return Failure(
        Format("TotalLength %llu cannot hold the header and a terminator (is the table closed?)", *total));
  }
  if (*total > available) {
    return Failure(Format("TotalLength %llu reaches past the %llu bytes available", *total, available));
  }

  ByteReader nodes(bytes + kHeaderLength, *total - kHeaderLength);
  while (true) {
    const size_t offset = kHeaderLength + nodes.offset();
    const auto node_opcode = nodes.Read<uint16_t>();
    const auto node_length = node_opcode ? nodes.Read<uint8_t>() : std::nullopt;
    if (!node_opcode || !node_length) {
      return Failure(
          Format("no terminator before TotalLength %llu (node head at offset %llu cut off)", *total, offset));
    }
    if (*node_length < kNodeHeadLength) {
      return Failure(
          Format("node at offset %llu: NodeLength %llu is shorter than a node head", offset, *node_length));
    }
    auto body = nodes.Take(*node_length - kNodeHeadLength);
    if (!body) {
      return Failure(Format("node at offset %llu: NodeLength %llu reaches past TotalLength %llu", offset,
                            *node_length, *total));
    }
    if (*node_opcode == formats::kScriptTerminatorOpCode) {
      if (*node_length != kTerminatorLength || nodes.remaining() != 0) {
        return Failure(Format("terminator at offset %llu (NodeLength %llu) does not end the table at %llu",
                              offset, *node_length, *total));
      }
      return script;
    }
    ScriptNode node{offset, *node_opcode, *node_length, std::nullopt};
    if (*node_opcode == formats::kScriptMemWriteOpCode) {
      auto write = ReadMemWrite(*body, offset, *node_length);
      if (!write.ok()) return Failure(write.error());
      node.mem_write = std::move(*write);
    }
    script.nodes.push_back(node);
  }
}

std::string DescribeScriptNode(const ScriptNode &node) {
  char text[200];
  if (node.mem_write) {
    const ScriptMemWrite &write = *node.mem_write;
    std::string values;
    for (uint64_t value : write.values) {
      char one[24];
      // Two hex digits per byte: the 16-bit value 5 prints as 0x0005.
      std::snprintf(one, sizeof one, " 0x%0*llx", write.value_bytes() * 2,
                    static_cast<unsigned long long>(value));
      values += one;
    }
    std::snprintf(text, sizeof text, "+%-5zu mem-write width %d bits, 0x%08llx <-%s", node.offset,
                  8 * write.value_bytes(), static_cast<unsigned long long>(write.address), values.c_str());
  } else {
    std::snprintf(text, sizeof text, "+%-5zu opcode 0x%04x, %u bytes (not decoded)", node.offset, node.opcode,
                  node.length);
  }
  return text;
}

}  // namespace sim
