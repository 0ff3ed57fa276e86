// The small encodings that volume, file and section headers share: 24-bit sizes, the 8-bit and
// 16-bit checksums, and the file's data alignment field. The builders and the reader both use
// these, so a file is checked by the same arithmetic that made it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "firmware/ffs_file.h"

namespace volume {

inline constexpr uint32_t kMaxSize24 = 0xFFFFFF;
inline constexpr uint64_t kFileAlignment = 8;     // every file begins at a multiple of this in its volume
inline constexpr uint64_t kSectionAlignment = 4;  // every section, counted from the start of its file

inline uint32_t ReadSize24(const uint8_t (&size)[3]) {
  return size[0] | size[1] << 8 | uint32_t(size[2]) << 16;
}

inline void WriteSize24(uint8_t (&size)[3], uint32_t value) {
  size[0] = uint8_t(value);
  size[1] = uint8_t(value >> 8);
  size[2] = uint8_t(value >> 16);
}

inline uint8_t Sum8(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t byte : bytes) sum = uint8_t(sum + byte);
  return sum;
}

// The sum of the little-endian 16-bit words; a trailing odd byte counts as the low half of a word.
inline uint16_t Sum16(std::span<const uint8_t> bytes) {
  uint16_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const uint16_t high = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    sum = uint16_t(sum + (bytes[i] | high << 8));
  }
  return sum;
}

inline constexpr uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The smallest alignment the data alignment field can declare that is at least `bytes`, as the
// field's value; none above 64 KiB.
inline std::optional<uint8_t> DataAlignmentFieldFor(uint64_t bytes) {
  for (uint8_t field = 0; field < 8; ++field) {
    if (kFfsDataAlignments[field] >= bytes) return field;
  }
  return std::nullopt;
}

// The data alignment in bytes that a file's attributes declare. With FFS_ATTRIB_DATA_ALIGNMENT_2
// the field's eight values stand for 128 KiB to 16 MiB.
inline uint32_t DataAlignmentOf(uint8_t attributes) {
  const uint8_t field = (attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> FFS_ATTRIB_DATA_ALIGNMENT_SHIFT;
  if (attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) return uint32_t(128 * 1024) << field;
  return kFfsDataAlignments[field];
}

// Appends a packed header to the bytes being built.
template <typename T>
void AppendHeader(std::vector<uint8_t> &bytes, const T &header) {
  const auto *raw = reinterpret_cast<const uint8_t *>(&header);
  bytes.insert(bytes.end(), raw, raw + sizeof header);
}

}  // namespace volume
