// The PEI image runs in place from read-only flash: none of its sections may be writable, and it
// keeps its base relocations. This reads the built file itself, so it needs no back-end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hostlib/file_bytes.h"
#include "sim/backends/build_paths.h"

namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint32_t kSectionMemWrite = 0x80000000u;
constexpr size_t kSectionHeaderSize = 40;

struct Section {
  std::string name;
  uint32_t characteristics;
};

// A read past the end yields zero instead of touching memory outside the file. A file too short
// for its headers therefore ends at the signature check below.
template <typename T>
T At(const std::vector<uint8_t> &file, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= file.size()) std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

TEST(PeiImageSections, NoSectionIsWritable) {
  const auto read = hostlib::ReadFileBytes(sim::kPlatformMemDataPeiImage);
  ASSERT_TRUE(read.ok()) << read.error();
  const std::vector<uint8_t> &file = *read;

  const uint32_t pe = At<uint32_t>(file, 0x3C);
  ASSERT_EQ(At<uint32_t>(file, pe), 0x00004550u);  // "PE\0\0"
  EXPECT_EQ(At<uint16_t>(file, pe + 4), kMachineI386);
  const uint16_t section_count = At<uint16_t>(file, pe + 6);
  const uint16_t optional_size = At<uint16_t>(file, pe + 20);
  const size_t first_section = pe + 24 + optional_size;
  ASSERT_LE(first_section + section_count * kSectionHeaderSize, file.size());

  std::vector<Section> sections;
  for (size_t i = 0; i < section_count; ++i) {
    const size_t header = first_section + i * kSectionHeaderSize;
    const char *name = reinterpret_cast<const char *>(file.data() + header);
    sections.push_back({std::string(name, strnlen(name, 8)), At<uint32_t>(file, header + 36)});
  }
  bool relocations = false;
  for (const Section &section : sections) {
    SCOPED_TRACE(section.name);
    EXPECT_EQ(section.characteristics & kSectionMemWrite, 0u);
    relocations |= section.name == ".reloc";
  }
  EXPECT_TRUE(relocations);
}

}  // namespace
