// Byte copies for module code. The firmware build links no C library, so the compiler's own calls
// to memcpy and memset are satisfied by firmware/runtime.cpp.
#pragma once

#include "base_types.h"

inline void CopyBytes(VOID *destination, const VOID *source, UINTN length) {
  auto *to = static_cast<UINT8 *>(destination);
  auto *from = static_cast<const UINT8 *>(source);
  for (UINTN i = 0; i < length; ++i) to[i] = from[i];
}

inline void ZeroBytes(VOID *destination, UINTN length) {
  auto *to = static_cast<UINT8 *>(destination);
  for (UINTN i = 0; i < length; ++i) to[i] = 0;
}
