#include "drivercore/smram_map.h"

#include "drivercore/driver_tables.h"
#include "drivercore/locate_protocol.h"

BOOLEAN SmmCopy;
UINTN SmramRangeCount;
EFI_SMRAM_DESCRIPTOR SmramMap[SMRAM_MAP_CAPACITY];

namespace {

constexpr UINT64 FOUR_GIB = UINT64(1) << 32;

// Whether some range of the map overlaps [Base, Base + Length) or, with Inside, holds it whole.
// Callers pass ranges that end below 4 GiB or a Length of a record, so neither sum can wrap.
bool SomeRange(UINT64 Base, UINT64 Length, bool Inside) {
  for (UINTN i = 0; i < SmramRangeCount; ++i) {
    const UINT64 start = SmramMap[i].PhysicalStart, end = start + SmramMap[i].PhysicalSize;
    if (Inside ? Base >= start && Base + Length <= end : Base < end && start < Base + Length) return true;
  }
  return false;
}

}  // namespace

void LoadSmramMap() {
  SmmCopy = TRUE;
  EFI_SMM_ACCESS2_PROTOCOL *access = nullptr;
  if (IsError(LocateProtocol(StartupTables, &access))) return;
  UINTN size = sizeof SmramMap;
  if (IsError(access->GetCapabilities(access, &size, SmramMap))) return;
  SmramRangeCount = size / sizeof(EFI_SMRAM_DESCRIPTOR);
  if (SmramRangeCount > SMRAM_MAP_CAPACITY) SmramRangeCount = SMRAM_MAP_CAPACITY;
}

bool RangeOutsideSmram(UINT64 Base, UINT64 Length) {
  return SmramRangeCount != 0 && Base < FOUR_GIB && Length <= FOUR_GIB - Base &&
         !SomeRange(Base, Length, false);
}

bool RangeInsideSmram(UINT64 Base, UINT64 Length) { return Base < FOUR_GIB && SomeRange(Base, Length, true); }
