// The PE/COFF headers the loader reads, as the file stores them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pecoff {

inline constexpr uint16_t kDosMagic = 0x5A4D;     // "MZ"
inline constexpr uint32_t kPeSignature = 0x4550;  // "PE\0\0"
inline constexpr uint16_t kMachineX64 = 0x8664;
inline constexpr uint16_t kMachineIa32 = 0x014C;
inline constexpr uint16_t kMagicPe32 = 0x010B;
inline constexpr uint16_t kMagicPe32Plus = 0x020B;
inline constexpr uint32_t kCertificateDirectory = 4;  // its address is a file offset
inline constexpr uint32_t kBaseRelocationDirectory = 5;
inline constexpr uint32_t kDebugDirectory = 6;
inline constexpr uint16_t kRelocationAbsolute = 0;  // padding that keeps a block 4-byte sized
inline constexpr uint16_t kRelocationHighLow = 3;
inline constexpr uint16_t kRelocationDir64 = 10;
inline constexpr uint32_t kSectionExecute = 0x20000000;
inline constexpr uint32_t kSectionRead = 0x40000000;
inline constexpr uint32_t kSectionWrite = 0x80000000;
inline constexpr uint16_t kMaxSections = 96;

struct __attribute__((packed)) DosHeader {
  uint16_t Magic;
  uint8_t Unused[58];
  uint32_t NewHeaderOffset;
};
static_assert(sizeof(DosHeader) == 64);
static_assert(offsetof(DosHeader, NewHeaderOffset) == 0x3C);

struct __attribute__((packed)) CoffHeader {
  uint32_t Signature;
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};
static_assert(sizeof(CoffHeader) == 24);

// The fields both optional header forms share at the same offsets.
struct __attribute__((packed)) OptionalHeaderStart {
  uint16_t Magic;
  uint8_t LinkerVersion[2];
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
};
static_assert(sizeof(OptionalHeaderStart) == 24);

struct __attribute__((packed)) ImageLayoutFields {
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t Versions[6];
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
};
static_assert(sizeof(ImageLayoutFields) == 40);

// PE32: a 32-bit ImageBase after BaseOfData; PE32+: a 64-bit ImageBase. Offsets within the header.
inline constexpr uint64_t kPe32ImageBaseOffset = 28;
inline constexpr uint64_t kPe32PlusImageBaseOffset = 24;
inline constexpr uint64_t kLayoutFieldsOffset = 32;
inline constexpr uint64_t kPe32DirectoryCountOffset = 92;
inline constexpr uint64_t kPe32PlusDirectoryCountOffset = 108;

struct __attribute__((packed)) DataDirectory {
  uint32_t VirtualAddress;
  uint32_t Size;
};
static_assert(sizeof(DataDirectory) == 8);

struct __attribute__((packed)) SectionHeader {
  char Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};
static_assert(sizeof(SectionHeader) == 40);
static_assert(offsetof(SectionHeader, Characteristics) == 36);

struct __attribute__((packed)) RelocationBlock {
  uint32_t PageRva;
  uint32_t BlockSize;
};
static_assert(sizeof(RelocationBlock) == 8);

}  // namespace pecoff
