// Appends before the DXE SMM ready-to-lock point: the table is made on first use and moves to two
// more pages whenever a node and a terminator would reach into its last two pages.
#include "drivercore/driver_tables.h"
#include "firmware/memory.h"
#include "scriptstore/store_internal.h"

namespace {

constexpr UINT32 MAX_PAGE_COUNT = 0xFFFF;

// Answers the service's own status, so that the call ends in the service and takes no frame below
// the append's, which would deepen slot 9's deepest stack.
__attribute__((noinline)) EFI_STATUS AllocateTablePages(UINTN Pages, EFI_PHYSICAL_ADDRESS &Address) {
  Address = 0xFFFFFFFF;
  return StartupTables.BootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, Pages, &Address);
}

bool MakeTable(SCRIPT_TABLE_RECORD &Record) {
  EFI_PHYSICAL_ADDRESS pages;
  if (IsError(AllocateTablePages(SCRIPT_FIRST_PAGE_COUNT, pages))) return false;
  auto *header = reinterpret_cast<SCRIPT_TABLE_HEADER *>(ScriptTableAt(pages));
  header->Head.OpCode = SCRIPT_TABLE_HEADER_OPCODE;
  header->Head.NodeLength = sizeof(SCRIPT_TABLE_HEADER);
  header->TotalLength = 0;
  Record.Length = sizeof(SCRIPT_TABLE_HEADER);
  Record.PageCount = SCRIPT_FIRST_PAGE_COUNT;
  Record.Base = pages;
  return true;
}

// Moves the table to PageCount + 2 pages. The count is 16 bits wide: a move that would take it
// past 65535 is refused rather than recording a page count smaller than the allocation. Out of
// line, so that an append that fits saves and restores fewer registers (fewer instructions in
// slot 9's selector 0, for a little more code).
__attribute__((noinline)) bool MoveTable(SCRIPT_TABLE_RECORD &Record) {
  const UINT32 pageCount = Record.PageCount;
  if (pageCount + SCRIPT_GROWTH_PAGES > MAX_PAGE_COUNT) return false;
  EFI_PHYSICAL_ADDRESS pages;
  if (IsError(AllocateTablePages(pageCount + SCRIPT_GROWTH_PAGES, pages))) return false;
  CopyBytes(ScriptTableAt(pages), ScriptTableAt(Record.Base), Record.Length);
  StartupTables.BootServices->FreePages(Record.Base, pageCount);
  Record.Base = pages;
  Record.PageCount = UINT16(pageCount + SCRIPT_GROWTH_PAGES);
  return true;
}

}  // namespace

UINT8 *ScriptReserveBootTime(SCRIPT_TABLE_RECORD &Record, UINT8 Size) {
  if (Record.Base == 0 && !MakeTable(Record)) return nullptr;
  const UINT64 length = Record.Length;
  const UINT64 usable = (UINT64(Record.PageCount) - SCRIPT_RESERVED_PAGES) * SCRIPT_PAGE_SIZE;
  if (usable < length + Size + sizeof(SCRIPT_TERMINATOR) && !MoveTable(Record)) return nullptr;
  Record.Length = UINT32(length + Size);
  return ScriptTableAt(Record.Base) + length;
}
