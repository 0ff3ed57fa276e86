// The resume script node the register walker records for every register it writes: on resume from
// S3 the firmware repeats one 32-bit memory write.
#pragma once

#include "firmware/base_types.h"

inline constexpr UINT16 SCRIPT_MEM_WRITE_OPCODE = 0x0002;
inline constexpr UINT32 SCRIPT_WIDTH_UINT32 = 2;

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
