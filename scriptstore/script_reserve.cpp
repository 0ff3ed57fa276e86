// The entry points writers use: the choice of append path by the record's phase flags, and the
// close that terminates the table.
#include "drivercore/smram_map.h"
#include "firmware/memory.h"
#include "scriptstore/store_internal.h"

bool ScriptTableHoldsLength(const SCRIPT_TABLE_RECORD &Record) {
  return Record.PageCount >= SCRIPT_FIRST_PAGE_COUNT &&
         UINT64(Record.Length) + sizeof(SCRIPT_TERMINATOR) <= UINT64(Record.PageCount) * SCRIPT_PAGE_SIZE;
}

bool ScriptCopyTrustedRecord(const SCRIPT_TABLE_RECORD *Record, bool RequireFrozen,
                             SCRIPT_TABLE_RECORD &Copy) {
  if (!RangeOutsideSmramAndConfigSpace(UINT64(reinterpret_cast<UINTN>(Record)), sizeof *Record)) return false;
  Copy = *Record;
  KeepCopyTaken();
  if (Copy.Base == 0) return true;
  // The length first: the flag test becomes two branches and one register clear goes.
  return Copy.Length >= sizeof(SCRIPT_TABLE_HEADER) && (Copy.Frozen || !RequireFrozen) &&
         ScriptTableHoldsLength(Copy) &&
         RangeOutsideSmramAndConfigSpace(Copy.Base, UINT64(Copy.PageCount) * SCRIPT_PAGE_SIZE);
}

bool ScriptCopyActiveRecord(const SCRIPT_TABLE_RECORD *Record, SCRIPT_TABLE_RECORD &Copy) {
  if (SmmCopy) return ScriptCopyTrustedRecord(Record, false, Copy);
  Copy = *Record;
  KeepCopyTaken();
  return true;
}

UINT8 *EFIAPI ScriptReserveEntry(UINT8 Size) {
  SCRIPT_TABLE_RECORD *record = ActiveRecord;
  if (record == nullptr) return nullptr;
  // The ACPI NVS record. The SMM copy appends through it before the hand-over as well, so it is
  // read once, checked in SMM as at the hand-over (Frozen aside, so that no table in SMRAM is
  // written), and the append works on that copy and writes back only what it changed.
  if (record != SmmRecord) {
    SCRIPT_TABLE_RECORD copy;
    if (!ScriptCopyActiveRecord(record, copy)) return nullptr;
    if (copy.Base != 0 && !ScriptTableHoldsLength(copy)) return nullptr;
    if (!copy.Frozen) {
      // A record that claims SMM took it over gives no boot-time room.
      if (copy.SmmOwned) return nullptr;
      const UINT64 base = copy.Base;
      const UINT32 length = copy.Length;
      UINT8 *room = ScriptReserveBootTime(copy, Size);
      if (room == nullptr) return nullptr;
      if (copy.Base != base) {
        record->Base = copy.Base;
        record->PageCount = copy.PageCount;
      }
      if (copy.Length != length) record->Length = copy.Length;
      return room;
    }
    // Once frozen, only the SMM side appends, and only after it has taken the store over: the SMM
    // copy before the hand-over appends through no record that claims it has. A copy outside SMM
    // goes on with a record that claims both flags, as the flags choose.
    if (SmmCopy || !copy.SmmOwned) return nullptr;
  }
  // The SMM record, in SMRAM, once this copy took the store over. Taken over before the table was
  // frozen, boot services may be gone by the time it appends, so it neither grows the table nor
  // writes into a table that was never closed.
  if (!record->Frozen || !record->SmmOwned || (record->Base != 0 && !ScriptTableHoldsLength(*record)))
    return nullptr;
  return ScriptReserveRunTime(*record, Size);
}

// Out of line: ScriptCloseTable and the lock point's close share one copy.
__attribute__((noinline)) UINT8 *ScriptCloseTableOf(const SCRIPT_TABLE_RECORD &Record) {
  if (Record.Base == 0) return nullptr;
  UINT8 *table = ScriptTableAt(Record.Base);
  auto *terminator = reinterpret_cast<SCRIPT_TERMINATOR *>(table + Record.Length);
  terminator->OpCode = SCRIPT_TERMINATOR_OPCODE;
  terminator->NodeLength = sizeof(SCRIPT_TERMINATOR);
  reinterpret_cast<SCRIPT_TABLE_HEADER *>(table)->TotalLength = Record.Length + sizeof(SCRIPT_TERMINATOR);
  return table;
}

UINT8 *EFIAPI ScriptCloseTable() {
  const SCRIPT_TABLE_RECORD *record = ActiveRecord;
  return record == nullptr ? nullptr : ScriptCloseTableOf(*record);
}
