#include "volume/ffs_builder.h"

#include <string>

#include "volume/type_names.h"

namespace volume {

using hostlib::Failure;
using hostlib::Result;

namespace {

// Header valid and data valid, inverted for erase polarity 1.
constexpr uint8_t kValidFileState =
    uint8_t(~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));

EFI_FFS_FILE_HEADER FileHeader(const EFI_GUID &name, uint8_t type, uint8_t attributes, uint32_t size) {
  EFI_FFS_FILE_HEADER header{};
  header.Name = name;
  header.Type = type;
  header.Attributes = attributes;
  WriteSize24(header.Size, size);
  return header;
}

// The header checksum counts State and the file checksum as 0, so it is set before either.
void SetHeaderChecksum(EFI_FFS_FILE_HEADER &header) {
  // Clears the header and file checksum bytes together, so that no earlier value enters the sum.
  header.IntegrityCheck.Checksum16 = 0;
  header.State = 0;
  const auto *raw = reinterpret_cast<const uint8_t *>(&header);
  // Storing the negated sum makes the bytes add up to 0 modulo 256: a sum of 0x35 stores 0xCB.
  header.IntegrityCheck.Checksum.Header = uint8_t(-Sum8({raw, sizeof header}));
}

}  // namespace

Result<std::vector<uint8_t>> BuildSection(uint8_t type, std::span<const uint8_t> body) {
  const uint64_t size = sizeof(EFI_COMMON_SECTION_HEADER) + body.size();
  if (size >= kSectionSizeExtended) {
    return Failure{"section " + SectionTypeName(type) + " of " + std::to_string(size) +
                   " bytes is too large for a 24-bit size"};
  }
  EFI_COMMON_SECTION_HEADER header{};
  WriteSize24(header.Size, uint32_t(size));
  header.Type = type;
  std::vector<uint8_t> section;
  AppendHeader(section, header);
  section.insert(section.end(), body.begin(), body.end());
  return section;
}

Result<std::vector<uint8_t>> BuildFfsFile(const FfsFileContents &contents) {
  std::vector<uint8_t> data;  // everything after the header
  for (const std::vector<uint8_t> &section : contents.sections) {
    // Sections are aligned from the start of the file, but `data` begins after the 24-byte header,
    // so the header is added before rounding and taken off again. With 5 bytes of data the file
    // ends at 29, the next section goes to 32, and `data` grows to 8. Nothing is padded after the
    // last section.
    data.resize(NextSectionOffset(kFileHeaderSize + data.size()) - kFileHeaderSize, 0);
    data.insert(data.end(), section.begin(), section.end());
  }
  const uint64_t size = kFileHeaderSize + data.size();
  if (size > kMaxSize24) {
    return Failure{"file of " + std::to_string(size) + " bytes is too large for a 24-bit size"};
  }
  // The mask keeps an oversized alignment field from setting other attribute bits.
  const uint8_t attributes =
      FFS_ATTRIB_CHECKSUM |
      (uint8_t(contents.alignment_field << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT) & FFS_ATTRIB_DATA_ALIGNMENT);
  EFI_FFS_FILE_HEADER header = FileHeader(contents.name, contents.type, attributes, uint32_t(size));
  SetHeaderChecksum(header);
  header.IntegrityCheck.Checksum.File = uint8_t(-Sum8(data));
  header.State = kValidFileState;
  std::vector<uint8_t> file;
  AppendHeader(file, header);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

std::vector<uint8_t> BuildPadFile(uint32_t size) {
  EFI_FFS_FILE_HEADER header = FileHeader({}, EFI_FV_FILETYPE_FFS_PAD, 0, size);
  SetHeaderChecksum(header);
  // The attributes are 0, without FFS_ATTRIB_CHECKSUM, so the file checksum is the fixed constant
  // and not a sum over the body.
  header.IntegrityCheck.Checksum.File = FFS_FIXED_CHECKSUM;
  header.State = kValidFileState;
  std::vector<uint8_t> file;
  AppendHeader(file, header);
  // A size of 24 adds nothing; a smaller one would cut into the header.
  file.resize(size, kErasedByte);
  return file;
}

}  // namespace volume
