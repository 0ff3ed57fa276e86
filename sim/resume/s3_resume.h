// A simulated resume from S3: the board loses its register state, the vault writes its
// restore-in-place entries back, and the resume script table found through token 62's record is
// parsed and its memory writes replayed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/components/vault.h"
#include "sim/resume/script_parser.h"

namespace sim {

class Board;

// A write of the table that the resume path did not make, and why.
struct SkippedWrite {
  enum class Reason : uint8_t {
    kWiderThan32Bits,  // a memory write of 64-bit values
    kTouchesSmram,     // a memory write with a byte in SMRAM
    kNotAMemoryWrite,  // a node of another opcode
  };
  Reason reason;
  uint64_t address = 0;    // the write's address, for a memory write
  size_t node_offset = 0;  // the node's offset in the table, for another opcode
  uint16_t opcode = 0;
};
// The line the boot story prints: "0x...: touches SMRAM".
std::string DescribeSkippedWrite(const SkippedWrite &skipped);

struct S3ResumeResult {
  std::vector<VaultRestore> restored;  // every restore-in-place vault entry, in the vault's order
  uint64_t record = 0;                 // token 62
  uint64_t base = 0;                   // the record's Base after the vault's restore
  ParsedScript script;
  std::string error;                  // why nothing was replayed; empty when the table was read
  size_t replayed = 0;                // register writes made
  std::vector<SkippedWrite> skipped;  // writes the resume path did not make, and why
  bool ok() const { return error.empty(); }
};

S3ResumeResult S3Resume(Board &board);

// The bytes from `base` to the end of the allocation that holds it (0 when none does).
uint64_t BytesAvailableAt(Board &board, uint64_t base);

}  // namespace sim
