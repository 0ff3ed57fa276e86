// The resume script table's records (tokens 62 and 63) as the store's chapters tell them, and the
// places the table's pages have been.
#pragma once

#include <cstdint>
#include <string>

#include "sim/board.h"
#include "sim/formats/script_table.h"
#include "tools/report/story_report.h"

namespace story {

// The record the PCD token points to; all zero while the token is not set.
formats::ScriptTableRecord ReadRecord(sim::Board &board, uint64_t token);

void TellRecord(Report &report, const char *name, const formats::ScriptTableRecord &record);

// Where the table's pages lie, once for each place they have been.
class TablePlaces {
 public:
  void Note(Report &report, const formats::ScriptTableRecord &record, const std::string &when);

 private:
  uint64_t last_ = 0;
};

}  // namespace story
