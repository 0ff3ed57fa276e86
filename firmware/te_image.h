// The Terse Executable header: a PE/COFF image whose DOS, COFF and optional headers are replaced by
// these 40 bytes. The section table and everything after it stay as they were; StrippedSize says
// how many bytes the PE file held before its section table, so a byte at PE file offset f lies at
// TE header + 40 + f - StrippedSize. ImageBase is the address that RVA 0 stands for.
#pragma once

#include "base_types.h"

inline constexpr UINT16 EFI_TE_IMAGE_HEADER_SIGNATURE = 0x5A56;  // "VZ"

struct __attribute__((packed)) EFI_IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;
  UINT32 Size;
};
static_assert(sizeof(EFI_IMAGE_DATA_DIRECTORY) == 8);

// The two data directories a TE image keeps, by position in DataDirectory.
inline constexpr UINT32 EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC = 0;
inline constexpr UINT32 EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG = 1;

struct __attribute__((packed)) EFI_TE_IMAGE_HEADER {
  UINT16 Signature;
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[2];
};
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40);
static_assert(FW_OFFSET_OF(EFI_TE_IMAGE_HEADER, NumberOfSections) == 4);
static_assert(FW_OFFSET_OF(EFI_TE_IMAGE_HEADER, Subsystem) == 5);
static_assert(FW_OFFSET_OF(EFI_TE_IMAGE_HEADER, StrippedSize) == 6);
static_assert(FW_OFFSET_OF(EFI_TE_IMAGE_HEADER, AddressOfEntryPoint) == 8);
static_assert(FW_OFFSET_OF(EFI_TE_IMAGE_HEADER, BaseOfCode) == 12);
static_assert(FW_OFFSET_OF(EFI_TE_IMAGE_HEADER, ImageBase) == 16);
static_assert(FW_OFFSET_OF(EFI_TE_IMAGE_HEADER, DataDirectory) == 24);
