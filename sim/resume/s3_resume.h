// A simulated resume from S3: the board loses its register state, the vault writes its
// restore-in-place entries back, and the resume script table found through token 62's record is
// parsed and its memory writes replayed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/resume/script_parser.h"

namespace sim {

class Board;

struct S3ResumeResult {
  std::vector<std::string> restored;  // one line per restore-in-place vault entry
  uint64_t record = 0;                // token 62
  uint64_t base = 0;                  // the record's Base after the vault's restore
  ParsedScript script;
  std::string error;                 // why nothing was replayed; empty when the table was read
  size_t replayed = 0;               // register writes made
  std::vector<std::string> skipped;  // writes the resume path did not make, and why
  bool ok() const { return error.empty(); }
};

S3ResumeResult S3Resume(Board &board);

// The bytes from `base` to the end of the allocation that holds it (0 when none does).
uint64_t BytesAvailableAt(Board &board, uint64_t base);

}  // namespace sim
