// The register walker: applies one of slot 9's register tables through REGISTER_ACCESS_PROTOCOL
// and records every register it writes as a resume script node.
#pragma once

#include "firmware/base_types.h"
#include "firmware/module_export.h"

// One register setting: the value written is (current AND AndMask) OR OrValue, in 32 bits.
struct REGISTER_TABLE_ENTRY {
  UINT32 Group;  // only the low byte reaches REGISTER_ACCESS_PROTOCOL
  UINT32 RegisterId;
  UINT32 AndMask;
  UINT32 OrValue;
};
static_assert(sizeof(REGISTER_TABLE_ENTRY) == 16);
static_assert(FW_OFFSET_OF(REGISTER_TABLE_ENTRY, RegisterId) == 4);
static_assert(FW_OFFSET_OF(REGISTER_TABLE_ENTRY, AndMask) == 8);
static_assert(FW_OFFSET_OF(REGISTER_TABLE_ENTRY, OrValue) == 12);

// A table's size is counted in bytes; this many make one entry.
inline constexpr UINT32 REGISTER_TABLE_ENTRY_SHIFT = 4;
static_assert(sizeof(REGISTER_TABLE_ENTRY) == 1u << REGISTER_TABLE_ENTRY_SHIFT);

// Programs every whole entry of the table through REGISTER_ACCESS_PROTOCOL and records a resume
// script node for each register written. The caller learns nothing of what was written or skipped.
MODULE_EXPORT void EFIAPI ApplyRegisterTable(UINT8 Selector, const REGISTER_TABLE_ENTRY *Table,
                                             UINT32 TableSize);
