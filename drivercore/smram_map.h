// Where SMRAM lies, as the SMM copy of the driver learns it at start-up, and the two questions the
// copy asks of an address it did not choose itself. A copy outside SMM knows no map.
#pragma once

#include "firmware/module_export.h"
#include "firmware/smm_access.h"

inline constexpr UINTN SMRAM_MAP_CAPACITY = 8;

// TRUE in a copy that runs in SMM (its start-up found the SMM system table).
MODULE_EXPORT BOOLEAN SmmCopy;
// The regions GetCapabilities described; the map lies in the copy's own data, in SMRAM for the SMM
// copy. SmramRangeCount 0: no map is known, and every check below answers false. A map with a
// range whose end wraps past 2^64 is not used: it is as no map.
MODULE_EXPORT UINTN SmramRangeCount;
MODULE_EXPORT EFI_SMRAM_DESCRIPTOR SmramMap[SMRAM_MAP_CAPACITY];

// Marks this copy as the SMM copy and reads the SMRAM map through EFI_SMM_ACCESS2_PROTOCOL; a
// missing protocol, a failing GetCapabilities or a range that wraps leaves no map.
void LoadSmramMap();
// [Base, Base + Length) lies below 4 GiB, outside the PCI Express configuration window, whose bytes
// are registers, and outside every SMRAM range of a known map: memory the SMM copy may read and
// write for code outside SMM. Other memory-mapped I/O cannot be told from memory here; keeping
// such ranges away from it is the platform's.
bool RangeOutsideSmramAndConfigSpace(UINT64 Base, UINT64 Length);
// [Base, Base + Length) lies wholly inside one SMRAM range of a known map.
bool RangeInsideSmram(UINT64 Base, UINT64 Length);

// Whether the half-open ranges [Base, Base + Length) and [Start, Start + Size) share a byte, from
// offsets between their starts, so that no end is computed and nothing can wrap; an empty range
// shares nothing.
__attribute__((always_inline)) inline bool RangesOverlap(UINT64 Base, UINT64 Length, UINT64 Start,
                                                         UINT64 Size) {
  return Length != 0 && Size != 0 && (Base < Start ? Start - Base < Length : Base - Start < Size);
}

// The walk of the map behind the checks: with Inside, whether one SMRAM range holds
// [Base, Base + Length) whole, otherwise whether none overlaps it; false for both without a map.
// A range of size 0 holds and overlaps nothing. Answering for the caller, rather than saying
// whether a range matched, lets RangeOutsideSmramAndConfigSpace end in a jump; with the one test for a map
// here and the loop tested at its foot, it is also smaller.
__attribute__((always_inline)) inline bool SmramMapAnswer(UINT64 Base, UINT64 Length, bool Inside) {
  UINTN left = SmramRangeCount;
  if (left == 0) return false;
  const EFI_SMRAM_DESCRIPTOR *range = SmramMap;
  do {
    const UINT64 start = range->PhysicalStart, size = range->PhysicalSize;
    if (Inside ? size != 0 && Base >= start && Length <= size && Base - start <= size - Length
               : RangesOverlap(Base, Length, start, size))
      return Inside;
    ++range;
  } while (--left != 0);
  return !Inside;
}

// The SMRAM part of RangeOutsideSmramAndConfigSpace for a window the caller knows ends below 4 GiB, walked in
// the caller, so that a caller making no other call stays a leaf: slot 4's station-address read needs no
// frame (fewer instructions and less stack for the slot, for somewhat more code than a call).
__attribute__((always_inline)) inline bool WindowOutsideSmram(UINT64 Base, UINT64 Length) {
  return SmramMapAnswer(Base, Length, false);
}
