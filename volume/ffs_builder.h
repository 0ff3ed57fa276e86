// Builds sections and FFS files. Files are made for a volume whose erase polarity is 1 (erased
// flash reads 0xFF): their State is stored inverted, and pad files are 0xFF throughout.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "firmware/ffs_file.h"
#include "hostlib/result.h"
#include "volume/ffs_fields.h"

namespace volume {

inline constexpr uint8_t kErasedByte = 0xFF;
inline constexpr uint64_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);

// The section's common header followed by its body. Refused when the whole does not fit the
// 24-bit size (whose largest value is reserved for the extended header we do not write).
hostlib::Result<std::vector<uint8_t>> BuildSection(uint8_t type, std::span<const uint8_t> body);

struct FfsFileContents {
  EFI_GUID name;
  uint8_t type;
  uint8_t alignment_field;                     // the FFS_ATTRIB_DATA_ALIGNMENT value; 0 declares none
  std::vector<std::vector<uint8_t>> sections;  // whole sections, in order
};

// The file's header and its sections, each at the next 4-byte boundary with zero bytes between
// them. Both checksums are real (FFS_ATTRIB_CHECKSUM); the state says header and data are valid.
hostlib::Result<std::vector<uint8_t>> BuildFfsFile(const FfsFileContents &contents);

// Where the next section of a file that so far holds `file_size` bytes begins.
inline uint64_t NextSectionOffset(uint64_t file_size) { return AlignUp(file_size, kSectionAlignment); }

// A pad file of `size` bytes (at least the header's 24): no name, no sections, erased body.
std::vector<uint8_t> BuildPadFile(uint32_t size);

}  // namespace volume
