// Appends in SMM after the store was taken over: the table no longer moves, every append
// re-terminates it and reports its total length to the vault's working copy, and a node reaches
// that copy only within the length with which the copy was saved.
#include "scriptstore/script_vault_entries.h"
#include "scriptstore/store_internal.h"
#include "scriptstore/vault_client.h"

namespace {

// The total length the table's header holds now, read once (copying the whole header byte by byte
// cost slot 9's run-time appends many more instructions, and more code).
UINT32 HeaderTotalLength(UINT64 Base) {
  return reinterpret_cast<const SCRIPT_TABLE_HEADER *>(ScriptTableAt(Base))->TotalLength;
}

// Code outside SMM may have changed the table since the close: put back the copy made then, in
// memory and in the working copy. Nodes appended after the lock are dropped with it. The working
// copy is refreshed only from a restore that succeeded with the length it was saved with, and for
// no more: a length the vault answers otherwise (an entry re-saved between the lock points, a
// record shortened then) sizes no copy, and the working copy stays as it is.
void RestoreLockCopy(SCRIPT_TABLE_RECORD &Record) {
  // Kept in a register rather than read again after the calls, and off the stack.
  const UINT64 savedLength = VaultCopyLength;
  UINT64 length = savedLength;
  UINT8 *table = ScriptTableAt(Record.Base);
  if (!IsError(VaultRestore(&SCRIPT_LOCK_COPY_GUID, table, &length)) && length == savedLength)
    VaultUpdate(&SCRIPT_DATA_GUID, 0, table, savedLength);
  Record.Length = UINT32(savedLength - sizeof(SCRIPT_TERMINATOR));
}

}  // namespace

UINT8 *ScriptReserveRunTime(SCRIPT_TABLE_RECORD &Record, UINT8 Size) {
  // Nothing was appended before the lock, so there is no table to append to; address 0 is
  // never read or written.
  if (Record.Base == 0) return nullptr;

  if (HeaderTotalLength(Record.Base) != UINT64(Record.Length) + sizeof(SCRIPT_TERMINATOR)) {
    RestoreLockCopy(Record);
  }

  UINT8 *room = nullptr;
  const UINT64 length = Record.Length;
  if (length + Size + sizeof(SCRIPT_TERMINATOR) <= UINT64(Record.PageCount) * SCRIPT_PAGE_SIZE) {
    room = ScriptTableAt(Record.Base) + length;
    Record.Length = UINT32(length + Size);
    ScriptCloseTable();
  }

  // The total length this copy computed, never the one the OS-writable table holds now.
  if (Size != 0) {
    const UINT32 totalLength = Record.Length + sizeof(SCRIPT_TERMINATOR);
    VaultUpdate(&SCRIPT_DATA_GUID, FW_OFFSET_OF(SCRIPT_TABLE_HEADER, TotalLength), &totalLength,
                sizeof totalLength);
  }
  return room;
}

void EFIAPI ScriptSyncEntry(const UINT8 *Node) {
  const SCRIPT_TABLE_RECORD *record = ActiveRecord;
  if (record == nullptr) return;
  const UINT64 offset = UINT64(reinterpret_cast<UINTN>(Node)) - record->Base;
  if (!record->Frozen || !record->SmmOwned) return;
  if (offset >= VaultCopyLength) return;
  VaultUpdate(&SCRIPT_DATA_GUID, offset, Node, VaultCopyLength - offset);
}
