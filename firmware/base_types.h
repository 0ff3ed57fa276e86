// Fixed-width types and calling-convention markers shared by every module translation unit.
// The firmware build compiles with -nostdinc, so nothing here may come from a C library.
#pragma once

using UINT8 = unsigned char;
using UINT16 = unsigned short;
using UINT32 = unsigned int;
using UINT64 = unsigned long long;
using INT8 = signed char;
using INT16 = short;
using INT32 = int;
using INT64 = long long;
using BOOLEAN = unsigned char;
using CHAR8 = char;
using CHAR16 = unsigned short;
using VOID = void;

#if defined(__x86_64__)
using UINTN = UINT64;
using INTN = INT64;
#elif defined(__i386__)
using UINTN = UINT32;
using INTN = INT32;
#else
#error "only x86-64 and IA-32 are supported"
#endif

static_assert(sizeof(UINT8) == 1 && sizeof(UINT16) == 2 && sizeof(UINT32) == 4 && sizeof(UINT64) == 8);
static_assert(sizeof(UINTN) == sizeof(VOID *));

inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

// The firmware calling convention: the Microsoft x64 convention on x86-64 (also in the host build,
// so host tests call the slots exactly as firmware does) and cdecl on IA-32.
#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI __attribute__((cdecl))
#endif

#define FW_OFFSET_OF(type, member) __builtin_offsetof(type, member)
#define FW_PACKED __attribute__((packed))

// Byte offset of the n-th (0-based) member of a service table that starts with a 24-byte header and
// continues with pointer-sized members only.
inline constexpr UINTN TableMemberOffset(UINTN Index) { return 24 + Index * sizeof(VOID *); }
