#include "drivercore/smram_map.h"

#include "drivercore/driver_tables.h"
#include "drivercore/locate_protocol.h"
#include "firmware/pci.h"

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
  SmmCopy = TRUE;
  EFI_SMM_ACCESS2_PROTOCOL *access = nullptr;
  if (IsError(LocateProtocol(StartupTables, &access))) return;
  UINTN size = sizeof SmramMap;
  if (IsError(access->GetCapabilities(access, &size, SmramMap))) return;
  UINTN count = size / sizeof(EFI_SMRAM_DESCRIPTOR);
  if (count > SMRAM_MAP_CAPACITY) count = SMRAM_MAP_CAPACITY;
  // A range that runs past 2^64 says nothing trustworthy of where SMRAM ends; one that ends at
  // 2^64 exactly is whole.
  for (UINTN i = 0; i < count; ++i) {
    UINT64 end;
    if (__builtin_add_overflow(SmramMap[i].PhysicalStart, SmramMap[i].PhysicalSize, &end) && end != 0) return;
  }
  SmramRangeCount = count;
}

bool RangeOutsideSmramAndConfigSpace(UINT64 Base, UINT64 Length) {
  return Base < FOUR_GIB && Length <= FOUR_GIB - Base &&
         !RangesOverlap(Base, Length, PCIE_CONFIG_BASE, PCIE_CONFIG_SIZE) && MapAnswer(Base, Length, false);
}

bool RangeInsideSmram(UINT64 Base, UINT64 Length) { return Base < FOUR_GIB && MapAnswer(Base, Length, true); }
