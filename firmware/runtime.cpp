// The two library routines the compiler may call on its own in freestanding code. Only the
// firmware images link this file; the host build takes them from the C library.
#include "base_types.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, UINTN Length) {
  auto *to = static_cast<volatile UINT8 *>(Destination);
  auto *from = static_cast<const UINT8 *>(Source);
  for (UINTN i = 0; i < Length; ++i) to[i] = from[i];
  return Destination;
}

void *memset(void *Destination, int Value, UINTN Length) {
  auto *to = static_cast<volatile UINT8 *>(Destination);
  for (UINTN i = 0; i < Length; ++i) to[i] = UINT8(Value);
  return Destination;
}

}  // extern "C"
