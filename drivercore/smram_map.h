// Where SMRAM lies, as the SMM copy of the driver learns it at start-up, and the two questions the
// copy asks of an address it did not choose itself. A copy outside SMM knows no map.
#pragma once

#include "firmware/module_export.h"
#include "firmware/smm_access.h"

inline constexpr UINTN SMRAM_MAP_CAPACITY = 8;

// TRUE in a copy that runs in SMM (its start-up found the SMM system table).
MODULE_EXPORT BOOLEAN SmmCopy;
// The regions GetCapabilities described; the map lies in the copy's own data, in SMRAM for the SMM
// copy. SmramRangeCount 0: no map is known, and both checks below answer false.
MODULE_EXPORT UINTN SmramRangeCount;
MODULE_EXPORT EFI_SMRAM_DESCRIPTOR SmramMap[SMRAM_MAP_CAPACITY];

// Marks this copy as the SMM copy and reads the SMRAM map through EFI_SMM_ACCESS2_PROTOCOL; a
// missing protocol or a failing GetCapabilities leaves no map.
void LoadSmramMap();
// [Base, Base + Length) lies below 4 GiB and outside every SMRAM range of a known map.
bool RangeOutsideSmram(UINT64 Base, UINT64 Length);
// [Base, Base + Length) lies wholly inside one SMRAM range of a known map.
bool RangeInsideSmram(UINT64 Base, UINT64 Length);
