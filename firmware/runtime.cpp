// The two library routines the compiler may call on its own in freestanding code. Only the
// firmware images link this file; the host build takes them from the C library.
#include "base_types.h"

extern "C" {

void *memcpy(void *destination, const void *source, UINTN length) {
  auto *to = static_cast<volatile UINT8 *>(destination);
  auto *from = static_cast<const UINT8 *>(source);
  for (UINTN i = 0; i < length; ++i) to[i] = from[i];
  return destination;
}

void *memset(void *destination, int value, UINTN length) {
  auto *to = static_cast<volatile UINT8 *>(destination);
  for (UINTN i = 0; i < length; ++i) to[i] = UINT8(value);
  return destination;
}

}  // extern "C"
