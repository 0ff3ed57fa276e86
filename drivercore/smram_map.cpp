/*
 * Loads the SMRAM descriptors into a fixed array and answers range questions from it, after ruling
 * out a Base at or above 4 GiB.
 */
#include "drivercore/smram_map.h"

#include "drivercore/driver_tables.h"
#include "drivercore/locate_protocol.h"

BOOLEAN SmmCopy;
UINTN SmramRangeCount;
EFI_SMRAM_DESCRIPTOR SmramMap[SMRAM_MAP_CAPACITY];

namespace {

constexpr UINT64 FOUR_GIB = UINT64(1) << 32;

// The one out-of-line copy of the walk, shared by the two checks below.
__attribute__((noinline)) bool MapAnswer(UINT64 Base, UINT64 Length, bool Inside) {
  return SmramMapAnswer(Base, Length, Inside);
}

}  // namespace

void LoadSmramMap() {
  // Set before the lookups, so a failed one still leaves the copy marked.
  SmmCopy = TRUE;
  EFI_SMM_ACCESS2_PROTOCOL *access = nullptr;
  if (IsError(LocateProtocol(StartupTables, &access))) return;
  UINTN size = sizeof SmramMap;
  if (IsError(access->GetCapabilities(access, &size, SmramMap))) return;
  SmramRangeCount = size / sizeof(EFI_SMRAM_DESCRIPTOR);
  if (SmramRangeCount > SMRAM_MAP_CAPACITY) SmramRangeCount = SMRAM_MAP_CAPACITY;
}

bool RangeOutsideSmram(UINT64 Base, UINT64 Length) {
  // Subtracting cannot wrap, as Base + Length could: Base 0xFFFFF000 admits a Length up to 0x1000.
  return Base < FOUR_GIB && Length <= FOUR_GIB - Base && MapAnswer(Base, Length, false);
}

bool RangeInsideSmram(UINT64 Base, UINT64 Length) { return Base < FOUR_GIB && MapAnswer(Base, Length, true); }
