// The files of a version-2 firmware file system and the sections inside them. A file is a 24-byte
// header followed by its data; the data of most file types is a run of sections, each beginning on
// a 4-byte boundary counted from the start of the file. Sizes are 24-bit little-endian fields.
#pragma once

#include "base_types.h"
#include "guid.h"

union EFI_FFS_INTEGRITY_CHECK {
  struct {
    UINT8 Header;  // the header's bytes sum to 0, File and State counted as 0
    UINT8 File;    // with FFS_ATTRIB_CHECKSUM: the data's bytes and this one sum to 0; else 0xAA
  } Checksum;
  UINT16 Checksum16;
};
static_assert(sizeof(EFI_FFS_INTEGRITY_CHECK) == 2);

struct __attribute__((packed)) EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  UINT8 Type;
  UINT8 Attributes;
  UINT8 Size[3];  // the whole file, header included
  UINT8 State;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24);
static_assert(FW_OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck) == 16);
static_assert(FW_OFFSET_OF(EFI_FFS_FILE_HEADER, Type) == 18);
static_assert(FW_OFFSET_OF(EFI_FFS_FILE_HEADER, Attributes) == 19);
static_assert(FW_OFFSET_OF(EFI_FFS_FILE_HEADER, Size) == 20);
static_assert(FW_OFFSET_OF(EFI_FFS_FILE_HEADER, State) == 23);

// The data checksum of a file that does not carry FFS_ATTRIB_CHECKSUM.
inline constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;

// File types (EFI_FV_FILETYPE).
inline constexpr UINT8 EFI_FV_FILETYPE_RAW = 0x01;
inline constexpr UINT8 EFI_FV_FILETYPE_FREEFORM = 0x02;
inline constexpr UINT8 EFI_FV_FILETYPE_PEI_CORE = 0x04;
inline constexpr UINT8 EFI_FV_FILETYPE_DXE_CORE = 0x05;
inline constexpr UINT8 EFI_FV_FILETYPE_PEIM = 0x06;
inline constexpr UINT8 EFI_FV_FILETYPE_DRIVER = 0x07;
inline constexpr UINT8 EFI_FV_FILETYPE_APPLICATION = 0x09;
inline constexpr UINT8 EFI_FV_FILETYPE_SMM = 0x0A;
// A DXE driver that the SMM dispatcher also loads into SMRAM: it carries both depex sections.
inline constexpr UINT8 EFI_FV_FILETYPE_COMBINED_SMM_DXE = 0x0C;
inline constexpr UINT8 EFI_FV_FILETYPE_FFS_PAD = 0xF0;

// File attributes (EFI_FFS_FILE_ATTRIBUTES).
inline constexpr UINT8 FFS_ATTRIB_LARGE_FILE = 0x01;  // a 32-bit size follows the header (FFS3 only)
inline constexpr UINT8 FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02;
inline constexpr UINT8 FFS_ATTRIB_FIXED = 0x04;
// Bits 3 to 5 choose the data's alignment from kFfsDataAlignments.
inline constexpr UINT8 FFS_ATTRIB_DATA_ALIGNMENT = 0x38;
inline constexpr UINT8 FFS_ATTRIB_DATA_ALIGNMENT_SHIFT = 3;
inline constexpr UINT8 FFS_ATTRIB_CHECKSUM = 0x40;

// The alignments the data alignment field names, by field value (FFS_ATTRIB_DATA_ALIGNMENT_2 clear).
inline constexpr UINT32 kFfsDataAlignments[8] = {1, 16, 128, 512, 1024, 4 * 1024, 32 * 1024, 64 * 1024};

// File states (EFI_FFS_FILE_STATE), set one after the other as a file is written. In a volume whose
// erase polarity is 1 they are stored inverted, so that each step only clears bits.
inline constexpr UINT8 EFI_FILE_HEADER_CONSTRUCTION = 0x01;
inline constexpr UINT8 EFI_FILE_HEADER_VALID = 0x02;
inline constexpr UINT8 EFI_FILE_DATA_VALID = 0x04;
inline constexpr UINT8 EFI_FILE_MARKED_FOR_UPDATE = 0x08;
inline constexpr UINT8 EFI_FILE_DELETED = 0x10;
inline constexpr UINT8 EFI_FILE_HEADER_INVALID = 0x20;

// Every section begins with this header; Size counts the header. A Size of 0xFFFFFF means that a
// 32-bit size follows (EFI_COMMON_SECTION_HEADER2).
struct __attribute__((packed)) EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];
  UINT8 Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);

struct __attribute__((packed)) EFI_COMMON_SECTION_HEADER2 {
  UINT8 Size[3];
  UINT8 Type;
  UINT32 ExtendedSize;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8);
static_assert(FW_OFFSET_OF(EFI_COMMON_SECTION_HEADER2, ExtendedSize) == 4);

inline constexpr UINT32 kSectionSizeExtended = 0xFFFFFF;

// Section types (EFI_SECTION_TYPE).
inline constexpr UINT8 EFI_SECTION_COMPRESSION = 0x01;
inline constexpr UINT8 EFI_SECTION_GUID_DEFINED = 0x02;
inline constexpr UINT8 EFI_SECTION_DISPOSABLE = 0x03;
inline constexpr UINT8 EFI_SECTION_PE32 = 0x10;
inline constexpr UINT8 EFI_SECTION_PIC = 0x11;
inline constexpr UINT8 EFI_SECTION_TE = 0x12;
inline constexpr UINT8 EFI_SECTION_DXE_DEPEX = 0x13;
inline constexpr UINT8 EFI_SECTION_VERSION = 0x14;
inline constexpr UINT8 EFI_SECTION_USER_INTERFACE = 0x15;  // a NUL-terminated UTF-16LE name
inline constexpr UINT8 EFI_SECTION_COMPATIBILITY16 = 0x16;
inline constexpr UINT8 EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
inline constexpr UINT8 EFI_SECTION_FREEFORM_SUBTYPE_GUID = 0x18;
inline constexpr UINT8 EFI_SECTION_RAW = 0x19;
inline constexpr UINT8 EFI_SECTION_PEI_DEPEX = 0x1B;
inline constexpr UINT8 EFI_SECTION_SMM_DEPEX = 0x1C;
