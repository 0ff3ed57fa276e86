// Lays out a firmware volume: the header with one block map entry of 4 KiB blocks, then FFS files
// one after the other, each at an 8-byte boundary and with its data at the alignment it declares
// (a pad file fills a gap too large for 8-byte rounding), and erased flash (0xFF) everywhere else.
#pragma once

#include <cstdint>
#include <vector>

#include "hostlib/result.h"
#include "volume/ffs_fields.h"

namespace volume {

inline constexpr uint64_t kBlockSize = 4096;

// What our volumes declare: the volume may be read, written and locked, reads and writes are
// enabled and locked, it is mapped into memory (code runs in place from it) and erased flash reads
// as ones. The alignment bits are added from the files.
uint32_t BootFlashAttributes();

class VolumeBuilder {
 public:
  // Refuses a base or size that is not a multiple of 4 KiB and a size too small for the header.
  static hostlib::Result<VolumeBuilder> Create(uint64_t base, uint64_t size);

  uint64_t base() const { return base_; }
  uint64_t size() const { return bytes_.size(); }

  // The volume offset at which Add would place a file whose data needs `data_alignment`.
  uint64_t NextFileOffset(uint32_t data_alignment) const;

  // Places the file at NextFileOffset, after a pad file when its alignment needs one, and returns
  // that offset. Refused when it runs past the volume's end, or when the volume's base is not a
  // multiple of `data_alignment` (the file's data would then not be aligned in flash).
  hostlib::Result<uint64_t> Add(const std::vector<uint8_t> &file, uint32_t data_alignment);

  // The volume with its header; the alignment it declares is the largest its files need.
  std::vector<uint8_t> Finish() const;

 private:
  VolumeBuilder(uint64_t base, uint64_t size);

  uint64_t base_;
  std::vector<uint8_t> bytes_;
  uint64_t end_;  // where the space after the last file begins
  uint32_t alignment_ = kFileAlignment;
};

}  // namespace volume
