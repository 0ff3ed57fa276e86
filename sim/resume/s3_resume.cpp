#include "sim/resume/s3_resume.h"

#include <cstdio>

#include "sim/board.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"

namespace sim {

namespace {

void Replay(Board &board, const ScriptMemWrite &write, S3ResumeResult &result) {
  for (uint32_t i = 0; i < write.count; ++i) {
    const uint64_t address = write.address + uint64_t(i) * write.value_bytes();
    if (write.value_bytes() > 4) {
      result.skipped.push_back({SkippedWrite::Reason::kWiderThan32Bits, address});
      continue;
    }
    if (board.memory().OverlapsSmram(address, write.value_bytes())) {
      result.skipped.push_back({SkippedWrite::Reason::kTouchesSmram, address});
      continue;
    }
    board.pci().MemoryWrite(address, write.value_bytes(), uint32_t(write.values[i]));
    ++result.replayed;
  }
}

}  // namespace

std::string DescribeSkippedWrite(const SkippedWrite &skipped) {
  char text[120];
  switch (skipped.reason) {
    case SkippedWrite::Reason::kWiderThan32Bits:
      std::snprintf(text, sizeof text, "0x%llx: 64-bit writes are not replayed",
                    static_cast<unsigned long long>(skipped.address));
      break;
    case SkippedWrite::Reason::kTouchesSmram:
      std::snprintf(text, sizeof text, "0x%llx: touches SMRAM",
                    static_cast<unsigned long long>(skipped.address));
      break;
    case SkippedWrite::Reason::kNotAMemoryWrite:
      std::snprintf(text, sizeof text, "node at offset %zu: opcode 0x%04x is not replayed",
                    skipped.node_offset, skipped.opcode);
      break;
  }
  return text;
}

// The end is exclusive. For two 4096-byte pages at 0x10000, base 0x11800 gives 0x12000 - 0x11800 =
// 0x800, and base 0x12000 is outside.
uint64_t BytesAvailableAt(Board &board, uint64_t base) {
  for (const auto &[start, allocation] : board.memory().Allocations()) {
    const uint64_t end = start + allocation.pages * kPageSize;
    if (base >= start && base < end) return end - base;
  }
  return 0;
}

S3ResumeResult S3Resume(Board &board) {
  S3ResumeResult result;
  board.pci().LoseRegisterState();
  result.restored = board.vault().RestoreInPlace(board.memory());

  result.record = board.GetPcd(formats::kScriptRecordToken);
  if (result.record == 0 || !board.memory().Contains(result.record, sizeof(formats::ScriptTableRecord))) {
    result.error = "token 62 names no script table record";
    return result;
  }
  result.base = board.memory().Read<formats::ScriptTableRecord>(result.record).Base;
  const uint64_t available = BytesAvailableAt(board, result.base);
  if (result.base == 0 || available == 0) {
    char text[96];
    std::snprintf(text, sizeof text, "the record names no table in memory (Base 0x%llx)",
                  static_cast<unsigned long long>(result.base));
    result.error = text;
    return result;
  }
  auto script = ParseScriptTable(board.memory().Bytes(result.base, available), available);
  if (!script.ok()) {
    result.error = "resume script table rejected: " + script.error();
    return result;
  }
  result.script = std::move(*script);
  for (const ScriptNode &node : result.script.nodes) {
    if (node.mem_write) {
      Replay(board, *node.mem_write, result);
    } else {
      result.skipped.push_back({SkippedWrite::Reason::kNotAMemoryWrite, 0, node.offset, node.opcode});
    }
  }
  return result;
}

}  // namespace sim
