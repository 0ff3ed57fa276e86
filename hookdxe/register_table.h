// Slot 9's register tables, the outside protocol that reaches the registers, the resume script
// node that records every write, and the walker that applies a table.
#pragma once

#include "firmware/guid.h"
#include "firmware/module_export.h"
#include "firmware/status.h"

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
inline constexpr UINT32 kRegisterTableEntryShift = 4;
static_assert(sizeof(REGISTER_TABLE_ENTRY) == 1u << kRegisterTableEntryShift);

// The chipset's register access, an outside protocol. Only its first three members are used; none
// of them takes a pointer to the interface.
inline constexpr EFI_GUID kRegisterAccessProtocolGuid = Guid("0067835F-9A50-433A-8CBB-852078197814");

using REGISTER_ADDRESS = UINT64(EFIAPI *)(UINT8 Selector, UINT8 Group, UINT32 RegisterId, UINT8 *Attribute);
using REGISTER_READ = UINT32(EFIAPI *)(UINT8 Selector, UINT8 Group, UINT32 RegisterId);
using REGISTER_WRITE = EFI_STATUS(EFIAPI *)(UINT8 Selector, UINT8 Group, UINT32 RegisterId, UINT32 Value);

struct REGISTER_ACCESS_PROTOCOL {
  REGISTER_ADDRESS RegisterAddress;
  REGISTER_READ RegisterRead;
  REGISTER_WRITE RegisterWrite;
};
static_assert(FW_OFFSET_OF(REGISTER_ACCESS_PROTOCOL, RegisterRead) == sizeof(VOID *));
static_assert(FW_OFFSET_OF(REGISTER_ACCESS_PROTOCOL, RegisterWrite) == 2 * sizeof(VOID *));

// The byte the walker hands RegisterAddress, set before every call.
inline constexpr UINT8 kRegisterAddressAttribute = 4;

// A resume script node: the firmware repeats one 32-bit memory write on resume from S3.
inline constexpr UINT16 kScriptMemWriteOpCode = 0x0002;
inline constexpr UINT32 kScriptWidthUint32 = 2;

struct FW_PACKED SCRIPT_MEM_WRITE_NODE {
  UINT16 OpCode;
  UINT8 NodeLength;
  UINT32 Width;
  UINT32 Count;
  UINT64 Address;
  UINT32 Value;
};
static_assert(sizeof(SCRIPT_MEM_WRITE_NODE) == 23);
static_assert(FW_OFFSET_OF(SCRIPT_MEM_WRITE_NODE, NodeLength) == 2);
static_assert(FW_OFFSET_OF(SCRIPT_MEM_WRITE_NODE, Width) == 3);
static_assert(FW_OFFSET_OF(SCRIPT_MEM_WRITE_NODE, Count) == 7);
static_assert(FW_OFFSET_OF(SCRIPT_MEM_WRITE_NODE, Address) == 11);
static_assert(FW_OFFSET_OF(SCRIPT_MEM_WRITE_NODE, Value) == 19);

// Programs every whole entry of the table through REGISTER_ACCESS_PROTOCOL and records a resume
// script node for each register written. The caller learns nothing of what was written or skipped.
MODULE_EXPORT EFIAPI void ApplyRegisterTable(UINT8 Selector, const REGISTER_TABLE_ENTRY *Table,
                                             UINT32 TableSize);
