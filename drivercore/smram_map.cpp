#include "drivercore/smram_map.h"

#include "drivercore/driver_tables.h"
#include "drivercore/locate_protocol.h"

BOOLEAN SmmCopy;
UINTN SmramRangeCount;
EFI_SMRAM_DESCRIPTOR SmramMap[SMRAM_MAP_CAPACITY];

namespace {

constexpr UINT64 FOUR_GIB = UINT64(1) << 32;

// The one walk of the map behind both checks, for a range whose end cannot wrap (callers pass
// ranges that end below 4 GiB or a Length of a record): with Inside, whether one SMRAM range holds
// [Base, Base + Length) whole, otherwise whether none overlaps it; false for both without a map.
// Answering for the caller, rather than saying whether a range matched, lets RangeOutsideSmram end
// in a jump; with the one test for a map here and the loop tested at its foot: 16 bytes fewer.
bool MapAnswer(UINT64 Base, UINT64 Length, bool Inside) {
  UINTN left = SmramRangeCount;
  if (left == 0) return false;
  const EFI_SMRAM_DESCRIPTOR *range = SmramMap;
  do {
    const UINT64 start = range->PhysicalStart;
    if (Inside ? Base >= start && Base + Length <= start + range->PhysicalSize
               : start < Base + Length && Base < start + range->PhysicalSize)
      return Inside;
    ++range;
  } while (--left != 0);
  return !Inside;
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
  return Base < FOUR_GIB && Length <= FOUR_GIB - Base && MapAnswer(Base, Length, false);
}

bool RangeInsideSmram(UINT64 Base, UINT64 Length) { return Base < FOUR_GIB && MapAnswer(Base, Length, true); }
