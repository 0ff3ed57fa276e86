/*
 * Reads script table records out of board memory through a PCD token, reports their fields, and
 * maps the table's pages when their base changes. TablePlaces remembers the last base it mapped,
 * so one object has to see the records in the order they were read.
 */
#include "tools/boot_story/script_record.h"

#include "tools/boot_story/memory_map.h"

namespace story {

using hostlib::LowerHex;

formats::ScriptTableRecord ReadRecord(sim::Board &board, uint64_t token) {
  // A PCD value of 0 means no record yet: memory is not read, and Note later passes over the zero
  // record because its Base is 0.
  const uint64_t address = board.GetPcd(token);
  return address ? board.memory().Read<formats::ScriptTableRecord>(address) : formats::ScriptTableRecord{};
}

void TellRecord(Report &report, const char *name, const formats::ScriptTableRecord &record) {
  report.Fact(name,
              "Base " + LowerHex(record.Base) + ", Length " + std::to_string(record.Length) + ", PageCount " +
                  std::to_string(record.PageCount) + ", Frozen " + std::to_string(record.Frozen) +
                  ", SmmOwned " + std::to_string(record.SmmOwned),
              Obj({{"Base", AddressJson(record.Base)},
                   {"Length", Num(record.Length)},
                   {"PageCount", Num(record.PageCount)},
                   {"Frozen", Num(record.Frozen)},
                   {"SmmOwned", Num(record.SmmOwned)}}));
}

void TablePlaces::Note(Report &report, const formats::ScriptTableRecord &record, const std::string &when) {
  if (record.Base == 0 || record.Base == last_) return;
  // The label needs last_ to hold the previous base still, so last_ is updated only after this
  // call.
  MapBlock(report, Report::BlockKind::kScriptTable,
           std::string(last_ == 0 ? "table pages, " : "table pages after a move, ") + when, record.Base,
           uint64_t(record.PageCount) * sim::kPageSize);
  last_ = record.Base;
}

}  // namespace story
