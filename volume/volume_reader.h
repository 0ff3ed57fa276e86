// Reads a firmware volume of the version-2 file system and checks all of it before handing it out:
// the volume header (signature, revision, file system, length, block map, checksum), every file
// (8-byte placement, size, header and data checksums, state, declared data alignment against the
// volume's), every section (4-byte placement, size), pad-file bodies and the free space, which must
// read as erased flash. Every read is bounds-checked; a refusal names the offset where it arose.
//
// The result points into the bytes it was read from (keep them alive as long as it is used) and
// gives every file's and section's volume offset, so a dispatcher can tell where a module lies in
// flash: the address of a byte is the volume's base plus its offset.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "firmware/guid.h"
#include "hostlib/result.h"

namespace volume {

struct VolumeSection {
  uint8_t type;
  uint64_t offset;       // of its header, in the volume
  uint64_t body_offset;  // of its first byte after the header, in the volume
  std::span<const uint8_t> body;
};

struct VolumeFile {
  EFI_GUID name;
  uint8_t type;
  uint8_t attributes;
  uint32_t data_alignment;  // in bytes, as the attributes declare it
  uint64_t offset;          // of its header, in the volume
  uint64_t size;            // header included
  uint64_t data_offset;     // of the first byte after the header, in the volume
  std::span<const uint8_t> data;
  // In file order; empty for the file types that hold no sections (raw and pad files).
  std::vector<VolumeSection> sections;

  // The first section of that type, or nullptr.
  const VolumeSection *FindSection(uint8_t section_type) const;
};

struct Volume {
  uint64_t length;
  uint32_t attributes;
  uint32_t alignment;             // in bytes, from the attributes
  bool erase_polarity;            // erased flash reads as ones
  std::vector<VolumeFile> files;  // in volume order, pad files included

  // Files of that type in volume order, as a dispatcher walks them.
  std::vector<const VolumeFile *> FilesOfType(uint8_t file_type) const;
};

// `bytes` may run past the volume's end (a whole flash part, say); only FvLength bytes are read.
hostlib::Result<Volume> ReadVolume(std::span<const uint8_t> bytes);

}  // namespace volume
