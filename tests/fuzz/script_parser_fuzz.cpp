// The resume script parser and the replay on resume: arbitrary table bytes must never make the
// parser read past them (the input is handed over in a buffer of exactly its size, which the
// address sanitizer fences) or loop (libFuzzer's timeout), and the resume path may replay only
// nodes that decoded completely, each write within its node.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/backends/native/native_backend.h"
#include "sim/board.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "sim/resume/s3_resume.h"
#include "sim/resume/script_parser.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kHeaderLength = sizeof(formats::ScriptTableHeader);
constexpr size_t kNodeHead = sizeof(formats::ScriptNodeHead);
constexpr size_t kTerminator = sizeof(formats::ScriptTerminator);
constexpr uint64_t kTablePages = 2;

// What a parse that succeeded promises: nodes back to back from the header to the terminator,
// each memory write's values filling its node exactly.
void CheckParse(const hostlib::Result<sim::ParsedScript> &parsed, size_t available) {
  if (!parsed.ok()) {
    if (parsed.error().empty()) fuzz::Broken("a rejected table carries no reason");
    return;
  }
  const sim::ParsedScript &script = *parsed;
  if (script.total_length > available) fuzz::Broken("TotalLength past the bytes available was accepted");
  size_t expected_offset = kHeaderLength;
  for (const sim::ScriptNode &node : script.nodes) {
    if (node.offset != expected_offset) fuzz::Broken("nodes are not back to back");
    if (node.length < kNodeHead || node.offset + node.length + kTerminator > script.total_length)
      fuzz::Broken("a node runs past the table");
    if (node.mem_write) {
      const sim::ScriptMemWrite &write = *node.mem_write;
      if (write.values.size() != write.count) fuzz::Broken("a memory write lost values");
      if (formats::kScriptMemWriteFixedLength + uint64_t(write.count) * write.value_bytes() != node.length) {
        fuzz::Broken("a memory write's values do not fill its node");
      }
    }
    expected_offset += node.length;
  }
  if (expected_offset + kTerminator != script.total_length)
    fuzz::Broken("the terminator does not end the table");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> table(data, data + size);  // exactly the input: nothing to read beyond
  const auto script = sim::ParseScriptTable(table.data(), table.size());
  CheckParse(script, table.size());

  // The same bytes as the table a resume finds through token 62.
  if (size > kTablePages * sim::kPageSize) return 0;
  sim::Board board(sim::MakeNativeBackend());
  sim::PhysicalMemory &memory = board.memory();
  const uint64_t record = memory.AllocatePages(1, EfiACPIMemoryNVS);
  const uint64_t base = memory.AllocatePages(kTablePages, EfiACPIMemoryNVS);
  // The table ends where its pages end, so a read past it would leave the allocation.
  const uint64_t start = base + kTablePages * sim::kPageSize - size;
  if (size != 0) std::memcpy(memory.Bytes(start, size), data, size);
  memory.Write(record, formats::ScriptTableRecord{.Base = start});
  board.SetPcd(formats::kScriptRecordToken, record);
  const sim::S3ResumeResult resumed = sim::S3Resume(board);
  if (!resumed.ok()) {
    if (script.ok()) fuzz::Broken("the resume path rejected a table the parser accepts: " + resumed.error);
    return 0;
  }
  size_t writes = 0;
  for (const sim::ScriptNode &node : resumed.script.nodes) {
    if (node.mem_write) writes += node.mem_write->count;
  }
  if (resumed.replayed + resumed.skipped.size() < writes || resumed.replayed > writes) {
    fuzz::Broken("the resume path replayed writes no node holds");
  }
  return 0;
}
