// The firmware volume header that begins every volume in flash, its block map and the volume
// attributes (EFI_FVB_ATTRIBUTES_2). A volume of the version-2 file system holds FFS files
// (firmware/ffs_file.h) from the end of its header on.
#pragma once

#include "base_types.h"
#include "guid.h"

// The file system of the volumes we build and read: FFS files of at most 16 MiB each.
inline constexpr EFI_GUID kFirmwareFileSystem2Guid = Guid("8C8CE578-8A3D-4F1C-9935-896185C32DD3");

inline constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465F;  // "_FVH"
inline constexpr UINT8 EFI_FVH_REVISION = 2;

// One run of equally sized blocks; the map ends with an entry of zeros.
struct __attribute__((packed)) EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};
static_assert(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8);

// HeaderLength counts the whole block map, terminator included; the header's 16-bit words sum to 0.
struct __attribute__((packed)) EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  UINT32 Attributes;
  UINT16 HeaderLength;
  UINT16 Checksum;
  UINT16 ExtHeaderOffset;  // 0: no extended header (the volume's name and extra entries)
  UINT8 Reserved[1];
  UINT8 Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64);
static_assert(FW_OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16);
static_assert(FW_OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32);
static_assert(FW_OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40);
static_assert(FW_OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 44);
static_assert(FW_OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48);
static_assert(FW_OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Checksum) == 50);
static_assert(FW_OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52);
static_assert(FW_OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55);
static_assert(FW_OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56);

// EFI_FVB_ATTRIBUTES_2: what the volume's flash can do (the capabilities) and what it is set to (the
// status bits), and the alignment the volume's base must have.
inline constexpr UINT32 EFI_FVB2_READ_DISABLED_CAP = 0x00000001;
inline constexpr UINT32 EFI_FVB2_READ_ENABLED_CAP = 0x00000002;
inline constexpr UINT32 EFI_FVB2_READ_STATUS = 0x00000004;
inline constexpr UINT32 EFI_FVB2_WRITE_DISABLED_CAP = 0x00000008;
inline constexpr UINT32 EFI_FVB2_WRITE_ENABLED_CAP = 0x00000010;
inline constexpr UINT32 EFI_FVB2_WRITE_STATUS = 0x00000020;
inline constexpr UINT32 EFI_FVB2_LOCK_CAP = 0x00000040;
inline constexpr UINT32 EFI_FVB2_LOCK_STATUS = 0x00000080;
inline constexpr UINT32 EFI_FVB2_STICKY_WRITE = 0x00000200;
inline constexpr UINT32 EFI_FVB2_MEMORY_MAPPED = 0x00000400;
inline constexpr UINT32 EFI_FVB2_ERASE_POLARITY = 0x00000800;  // erased flash reads as ones
inline constexpr UINT32 EFI_FVB2_READ_LOCK_CAP = 0x00001000;
inline constexpr UINT32 EFI_FVB2_READ_LOCK_STATUS = 0x00002000;
inline constexpr UINT32 EFI_FVB2_WRITE_LOCK_CAP = 0x00004000;
inline constexpr UINT32 EFI_FVB2_WRITE_LOCK_STATUS = 0x00008000;
// Bits 16 to 20 hold log2 of the alignment in bytes (0: 1 byte, 7: 128 bytes, 16: 64 KiB).
inline constexpr UINT32 EFI_FVB2_ALIGNMENT = 0x001F0000;
inline constexpr UINT32 EFI_FVB2_ALIGNMENT_SHIFT = 16;
inline constexpr UINT32 EFI_FVB2_WEAK_ALIGNMENT = 0x80000000;
