// The one seam through which module code touches hardware: port I/O and memory-mapped registers.
// The firmware build makes each call exactly one instruction at the stated width; the host build
// hands the access to the simulated board that the host loader bound to this module copy.
#pragma once

#include "base_types.h"

// What the host loader binds a host-built module copy to (firmware/host_seam.cpp).
struct HOST_HARDWARE {
  UINT32 (*PortRead)(UINT16 Port, UINT8 Width);
  void (*PortWrite)(UINT16 Port, UINT8 Width, UINT32 Value);
  UINT32 (*MemoryRead)(UINT64 Address, UINT8 Width);
  void (*MemoryWrite)(UINT64 Address, UINT8 Width, UINT32 Value);
};

#if defined(FIRMWARE_HOST_BUILD)

extern const HOST_HARDWARE *HostHardware;

inline UINT8 IoRead8(UINT16 Port) { return UINT8(HostHardware->PortRead(Port, 1)); }
inline UINT32 IoRead32(UINT16 Port) { return HostHardware->PortRead(Port, 4); }
inline void IoWrite8(UINT16 Port, UINT8 Value) { HostHardware->PortWrite(Port, 1, Value); }
inline void IoWrite32(UINT16 Port, UINT32 Value) { HostHardware->PortWrite(Port, 4, Value); }
inline UINT8 MmioRead8(UINTN Address) { return UINT8(HostHardware->MemoryRead(Address, 1)); }
inline UINT16 MmioRead16(UINTN Address) { return UINT16(HostHardware->MemoryRead(Address, 2)); }
inline UINT32 MmioRead32(UINTN Address) { return HostHardware->MemoryRead(Address, 4); }
inline void MmioWrite8(UINTN Address, UINT8 Value) { HostHardware->MemoryWrite(Address, 1, Value); }
inline void MmioWrite16(UINTN Address, UINT16 Value) { HostHardware->MemoryWrite(Address, 2, Value); }
inline void MmioWrite32(UINTN Address, UINT32 Value) { HostHardware->MemoryWrite(Address, 4, Value); }

#else

inline UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  asm volatile("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
inline UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  asm volatile("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
inline void IoWrite8(UINT16 Port, UINT8 Value) { asm volatile("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }
inline void IoWrite32(UINT16 Port, UINT32 Value) { asm volatile("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }

inline UINT8 MmioRead8(UINTN Address) { return *reinterpret_cast<volatile UINT8 *>(Address); }
inline UINT16 MmioRead16(UINTN Address) { return *reinterpret_cast<volatile UINT16 *>(Address); }
inline UINT32 MmioRead32(UINTN Address) { return *reinterpret_cast<volatile UINT32 *>(Address); }
inline void MmioWrite8(UINTN Address, UINT8 Value) { *reinterpret_cast<volatile UINT8 *>(Address) = Value; }
inline void MmioWrite16(UINTN Address, UINT16 Value) {
  *reinterpret_cast<volatile UINT16 *>(Address) = Value;
}
inline void MmioWrite32(UINTN Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32 *>(Address) = Value;
}

#endif
