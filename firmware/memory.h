// Byte copies for module code. The firmware build links no C library, so the compiler's own calls
// to memcpy and memset are satisfied by firmware/runtime.cpp.
#pragma once

#include "base_types.h"

inline void CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  auto *to = static_cast<UINT8 *>(Destination);
  auto *from = static_cast<const UINT8 *>(Source);
  for (UINTN i = 0; i < Length; ++i) to[i] = from[i];
}

inline void ZeroBytes(VOID *Destination, UINTN Length) {
  auto *to = static_cast<UINT8 *>(Destination);
  for (UINTN i = 0; i < Length; ++i) to[i] = 0;
}

// After a copy of memory that code or a device outside SMRAM can change: the compiler may not
// read the source again in place of the copy, so every check and use that follows sees what was
// copied once.
inline void KeepCopyTaken() { asm volatile("" ::: "memory"); }
