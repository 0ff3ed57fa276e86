// The entry points writers use: the choice of append path by the record's phase flags, and the
// close that terminates the table.
#include "drivercore/smram_map.h"
#include "scriptstore/store_internal.h"

bool ScriptTableHoldsLength(const SCRIPT_TABLE_RECORD &Record) {
  return Record.PageCount >= SCRIPT_FIRST_PAGE_COUNT &&
         UINT64(Record.Length) + sizeof(SCRIPT_TERMINATOR) <= UINT64(Record.PageCount) * SCRIPT_PAGE_SIZE;
}

bool ScriptCopyTrustedRecord(const SCRIPT_TABLE_RECORD *Record, bool RequireFrozen,
                             SCRIPT_TABLE_RECORD &Copy) {
  if (!RangeOutsideSmram(UINT64(reinterpret_cast<UINTN>(Record)), sizeof *Record)) return false;
  Copy = *Record;  // one assignment: 6 bytes of code less than a byte loop
  if (Copy.Base == 0) return true;
  // The length first: the flag test becomes two branches and one register clear goes (2 bytes).
  return Copy.Length >= sizeof(SCRIPT_TABLE_HEADER) && (Copy.Frozen || !RequireFrozen) &&
         ScriptTableHoldsLength(Copy) &&
         RangeOutsideSmram(Copy.Base, UINT64(Copy.PageCount) * SCRIPT_PAGE_SIZE);
}

namespace {

// Out of line, so that ScriptReserveEntry keeps no record copy on its stack and can end in a jump
// to the append path (80 bytes of slot 9's deepest stack, 53 instructions).
__attribute__((noinline)) bool SmmCopyMayAppendThrough(const SCRIPT_TABLE_RECORD *Record) {
  SCRIPT_TABLE_RECORD checked;
  return ScriptCopyTrustedRecord(Record, false, checked);
}

}  // namespace

UINT8 *EFIAPI ScriptReserveEntry(UINT8 Size) {
  SCRIPT_TABLE_RECORD *record = ActiveRecord;
  if (record == nullptr) return nullptr;
  if (record->Base != 0 && !ScriptTableHoldsLength(*record)) return nullptr;
  // Before the hand-over the SMM copy appends through the ACPI NVS record too: only to a record
  // that would pass the hand-over's checks, Frozen aside, so that no table in SMRAM is written.
  if (SmmCopy && record != SmmRecord && !SmmCopyMayAppendThrough(record)) return nullptr;
  if (!record->Frozen) {
    // An SMM record taken over before the table was frozen: boot services may be gone by the time
    // it appends, so it neither grows the table nor writes into a table that was never closed.
    if (record->SmmOwned) return nullptr;
    return ScriptReserveBootTime(*record, Size);
  }
  // Once frozen, only the SMM side appends, and only after it has taken the store over.
  if (!record->SmmOwned) return nullptr;
  return ScriptReserveRunTime(*record, Size);
}

UINT8 *EFIAPI ScriptCloseTable() {
  SCRIPT_TABLE_RECORD *record = ActiveRecord;
  if (record == nullptr || record->Base == 0) return nullptr;
  UINT8 *table = ScriptTableAt(record->Base);
  auto *terminator = reinterpret_cast<SCRIPT_TERMINATOR *>(table + record->Length);
  terminator->OpCode = SCRIPT_TERMINATOR_OPCODE;
  terminator->NodeLength = sizeof(SCRIPT_TERMINATOR);
  reinterpret_cast<SCRIPT_TABLE_HEADER *>(table)->TotalLength = record->Length + sizeof(SCRIPT_TERMINATOR);
  return table;
}
