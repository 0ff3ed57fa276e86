/*
 * Checks that the script table and the records describing it agree with each other and with the
 * board's memory. It reads the shared and the SMM record, decides which one currently describes
 * the table and walks that table's nodes. Failures add lines to one report, and an empty report
 * means that every check made has passed. Checking a table stops early only where later steps
 * would rest on what just failed.
 */
#include "sim/checks/store_invariants.h"

#include <cstring>

#include "sim/board.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"

namespace sim {

namespace {

using formats::ScriptTableRecord;

constexpr uint64_t kHeaderSize = sizeof(formats::ScriptTableHeader);
constexpr uint64_t kTerminatorSize = sizeof(formats::ScriptTerminator);

void Fail(std::string &report, const std::string &what, const ScriptTableRecord &record) {
  report += what + " (Base 0x" + std::to_string(record.Base) + " Length " + std::to_string(record.Length) +
            " PageCount " + std::to_string(record.PageCount) + " Frozen " + std::to_string(record.Frozen) +
            " SmmOwned " + std::to_string(record.SmmOwned) + ")\n";
}

// The table as `record` describes it.
void CheckTable(Board &board, const ScriptTableRecord &record, const char *name, bool whole_nodes,
                std::string &report) {
  // A zero Base means there is no table yet, which is a valid state.
  if (record.Base == 0) return;
  PhysicalMemory &memory = board.memory();
  // Widened before multiplying, so a large PageCount cannot wrap.
  const uint64_t bytes = uint64_t(record.PageCount) * formats::kScriptPageSize;
  if (record.Length < kHeaderSize || record.PageCount < formats::kScriptFirstPageCount)
    return Fail(report, std::string(name) + ": table too small", record);
  const auto pages = memory.Allocations().find(record.Base);
  // The record must match a whole allocation, starting at Base and with the same page count; only
  // then is the table read.
  if (pages == memory.Allocations().end() || pages->second.pages != record.PageCount ||
      pages->second.type != EfiACPIMemoryNVS) {
    return Fail(report, std::string(name) + ": table pages are not its ACPI NVS allocation", record);
  }
  const uint8_t *table = memory.Bytes(record.Base, bytes);
  formats::ScriptNodeHead head;
  std::memcpy(&head, table, sizeof head);
  if (head.OpCode != formats::kScriptTableHeaderOpCode || head.NodeLength != kHeaderSize)
    Fail(report, std::string(name) + ": bad header", record);
  // Every node from the header on decodes whole and the last one ends at Length.
  constexpr uint64_t kHead = sizeof(formats::ScriptNodeHead);
  constexpr uint64_t kNodeLengthAt = offsetof(formats::ScriptNodeHead, NodeLength);
  uint64_t at = 0;
  // A node shorter than its own head ends the walk; a length of 0 would otherwise loop forever.
  // The walk then stands short of Length, while a last node that is too long carries it past, so
  // the single comparison below catches both.
  while (at < record.Length && at + kHead <= record.Length && table[at + kNodeLengthAt] >= kHead)
    at += table[at + kNodeLengthAt];
  if (whole_nodes && at != record.Length)
    Fail(report, std::string(name) + ": nodes do not end at Length", record);
  uint32_t total = 0;
  std::memcpy(&total, table + formats::kScriptTotalLengthOffset, sizeof total);
  // An open table must have a zero total and leave room for the terminator before the reserved
  // pages. The terminator itself is checked only once the table is frozen, hence the early return.
  if (!record.Frozen) {
    if (total != 0) Fail(report, std::string(name) + ": TotalLength set before the close", record);
    if (record.Length + kTerminatorSize > bytes - formats::kScriptReservedPages * formats::kScriptPageSize)
      Fail(report, std::string(name) + ": reaches the last two pages", record);
    return;
  }
  // Returns here because the terminator comparison would read beyond the table's pages.
  if (record.Length + kTerminatorSize > bytes)
    return Fail(report, std::string(name) + ": Length past the pages", record);
  // The total counts the terminator too: a frozen table with Length 100 must hold 103.
  if (total != record.Length + kTerminatorSize)
    Fail(report, std::string(name) + ": TotalLength is not Length + 3", record);
  if (std::memcmp(table + record.Length, &formats::kScriptTerminator, kTerminatorSize) != 0)
    Fail(report, std::string(name) + ": no terminator at Length", record);
}

}  // namespace

std::string CheckStoreInvariants(Board &board, bool whole_nodes, uint64_t smm_record) {
  std::string report;
  PhysicalMemory &memory = board.memory();
  ScriptTableRecord shared{}, smm{};
  const uint64_t shared_address = board.GetPcd(formats::kScriptRecordToken);
  // The address in the PCD database wins; the caller's smm_record is used only while that token
  // reads 0.
  const uint64_t smm_address = board.GetPcd(formats::kSmmScriptRecordToken)
                                   ? board.GetPcd(formats::kSmmScriptRecordToken)
                                   : smm_record;
  if (shared_address != 0) {
    if (memory.TypeOf(shared_address) != EfiACPIMemoryNVS)
      report += "the shared record is not in ACPI NVS memory\n";
    shared = memory.Read<ScriptTableRecord>(shared_address);
    if (shared.SmmOwned) Fail(report, "the shared record is marked SmmOwned", shared);
  }
  if (smm_address != 0) {
    if (!memory.InSmram(smm_address, sizeof smm)) report += "the SMM record is not in SMRAM\n";
    smm = memory.Read<ScriptTableRecord>(smm_address);
  }
  // Once SMM owns the table, the shared record keeps its state at the close and the SMM record
  // describes the table; before, the shared record does.
  const bool smm_owns = smm_address != 0 && smm.SmmOwned;
  // Just one record is checked against the table, because the other may rightly be out of date.
  if (smm_owns) {
    CheckTable(board, smm, "SMM record", whole_nodes, report);
    // Lengths may differ after the handover, but both records must still name the same Base; an
    // SMM record without a table is not compared.
    if (shared_address != 0 && smm.Base != 0 && shared.Base != smm.Base)
      Fail(report, "the records name two tables", smm);
  } else if (shared_address != 0) {
    CheckTable(board, shared, "shared record", whole_nodes, report);
  }
  return report;
}

}  // namespace sim
