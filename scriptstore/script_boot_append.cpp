// Appends before the DXE SMM ready-to-lock point: the table is made on first use and moves to two
// more pages whenever a node and a terminator would reach into its last two pages.
#include "drivercore/driver_tables.h"
#include "firmware/memory.h"
#include "scriptstore/store_internal.h"

namespace {

constexpr UINT32 kMaxPageCount = 0xFFFF;

bool AllocateTablePages(UINTN Pages, EFI_PHYSICAL_ADDRESS &Address) {
  Address = 0xFFFFFFFF;
  return !IsError(
      StartupTables.BootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, Pages, &Address));
}

bool MakeTable(SCRIPT_TABLE_RECORD &Record) {
  EFI_PHYSICAL_ADDRESS pages;
  if (!AllocateTablePages(kScriptFirstPageCount, pages)) return false;
  auto *header = reinterpret_cast<SCRIPT_TABLE_HEADER *>(ScriptTableAt(pages));
  header->Head.OpCode = SCRIPT_TABLE_HEADER_OPCODE;
  header->Head.NodeLength = sizeof(SCRIPT_TABLE_HEADER);
  header->TotalLength = 0;
  Record.Length = sizeof(SCRIPT_TABLE_HEADER);
  Record.PageCount = kScriptFirstPageCount;
  Record.Base = pages;
  return true;
}

// Moves the table to PageCount + 2 pages. The count is 16 bits wide: a move that would take it
// past 65535 is refused rather than recording a page count smaller than the allocation.
bool MoveTable(SCRIPT_TABLE_RECORD &Record) {
  const UINT32 pageCount = Record.PageCount;
  if (pageCount + kScriptGrowthPages > kMaxPageCount) return false;
  EFI_PHYSICAL_ADDRESS pages;
  if (!AllocateTablePages(pageCount + kScriptGrowthPages, pages)) return false;
  CopyBytes(ScriptTableAt(pages), ScriptTableAt(Record.Base), Record.Length);
  StartupTables.BootServices->FreePages(Record.Base, pageCount);
  Record.Base = pages;
  Record.PageCount = UINT16(pageCount + kScriptGrowthPages);
  return true;
}

}  // namespace

UINT8 *ScriptReserveBootTime(SCRIPT_TABLE_RECORD &Record, UINT8 Size) {
  if (Record.Base == 0 && !MakeTable(Record)) return nullptr;
  const UINT64 length = Record.Length;
  const UINT64 usable = (UINT64(Record.PageCount) - kScriptReservedPages) * kScriptPageSize;
  if (usable < length + Size + sizeof(SCRIPT_TERMINATOR) && !MoveTable(Record)) return nullptr;
  Record.Length = UINT32(length + Size);
  return ScriptTableAt(Record.Base) + length;
}
