// The opcodes of a dependency expression: a stack program that a dispatcher evaluates to decide
// whether a module may start. PUSH is followed by a 16-byte GUID, true when that protocol or PPI is
// installed; END pops the result. PEI expressions use PUSH to END only; BEFORE, AFTER (each with a
// GUID operand) and SOR belong to DXE and SMM expressions and order or defer a module instead.
#pragma once

#include "base_types.h"

inline constexpr UINT8 EFI_DEP_BEFORE = 0x00;
inline constexpr UINT8 EFI_DEP_AFTER = 0x01;
inline constexpr UINT8 EFI_DEP_PUSH = 0x02;
inline constexpr UINT8 EFI_DEP_AND = 0x03;
inline constexpr UINT8 EFI_DEP_OR = 0x04;
inline constexpr UINT8 EFI_DEP_NOT = 0x05;
inline constexpr UINT8 EFI_DEP_TRUE = 0x06;
inline constexpr UINT8 EFI_DEP_FALSE = 0x07;
inline constexpr UINT8 EFI_DEP_END = 0x08;
inline constexpr UINT8 EFI_DEP_SOR = 0x09;
