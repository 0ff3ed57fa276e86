// The one seam through which module code touches hardware: port I/O and memory-mapped registers.
// The firmware build makes each call exactly one instruction at the stated width; the host build
// hands the access to the simulated board that the host loader bound to this module copy.
#pragma once

#include "base_types.h"

// What the host loader binds a host-built module copy to (firmware/host_seam.cpp).
struct HOST_HARDWARE {
  UINT32 (*PortRead)(UINT16 port, UINT8 width);
  void (*PortWrite)(UINT16 port, UINT8 width, UINT32 value);
  UINT32 (*MemoryRead)(UINT64 address, UINT8 width);
  void (*MemoryWrite)(UINT64 address, UINT8 width, UINT32 value);
};

#if defined(FIRMWARE_HOST_BUILD)

extern const HOST_HARDWARE *gHostHardware;

inline UINT8 IoRead8(UINT16 port) { return UINT8(gHostHardware->PortRead(port, 1)); }
inline UINT32 IoRead32(UINT16 port) { return gHostHardware->PortRead(port, 4); }
inline void IoWrite8(UINT16 port, UINT8 value) { gHostHardware->PortWrite(port, 1, value); }
inline void IoWrite32(UINT16 port, UINT32 value) { gHostHardware->PortWrite(port, 4, value); }
inline UINT8 MmioRead8(UINTN address) { return UINT8(gHostHardware->MemoryRead(address, 1)); }
inline UINT16 MmioRead16(UINTN address) { return UINT16(gHostHardware->MemoryRead(address, 2)); }
inline UINT32 MmioRead32(UINTN address) { return gHostHardware->MemoryRead(address, 4); }
inline void MmioWrite8(UINTN address, UINT8 value) { gHostHardware->MemoryWrite(address, 1, value); }
inline void MmioWrite16(UINTN address, UINT16 value) { gHostHardware->MemoryWrite(address, 2, value); }
inline void MmioWrite32(UINTN address, UINT32 value) { gHostHardware->MemoryWrite(address, 4, value); }

#else

inline UINT8 IoRead8(UINT16 port) {
  UINT8 value;
  asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
  return value;
}
inline UINT32 IoRead32(UINT16 port) {
  UINT32 value;
  asm volatile("inl %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}
inline void IoWrite8(UINT16 port, UINT8 value) { asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port)); }
inline void IoWrite32(UINT16 port, UINT32 value) { asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port)); }

inline UINT8 MmioRead8(UINTN address) { return *reinterpret_cast<volatile UINT8 *>(address); }
inline UINT16 MmioRead16(UINTN address) { return *reinterpret_cast<volatile UINT16 *>(address); }
inline UINT32 MmioRead32(UINTN address) { return *reinterpret_cast<volatile UINT32 *>(address); }
inline void MmioWrite8(UINTN address, UINT8 value) { *reinterpret_cast<volatile UINT8 *>(address) = value; }
inline void MmioWrite16(UINTN address, UINT16 value) {
  *reinterpret_cast<volatile UINT16 *>(address) = value;
}
inline void MmioWrite32(UINTN address, UINT32 value) {
  *reinterpret_cast<volatile UINT32 *>(address) = value;
}

#endif
