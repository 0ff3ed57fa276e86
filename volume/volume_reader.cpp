#include "volume/volume_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "firmware/ffs_file.h"
#include "firmware/firmware_volume.h"
#include "hostlib/byte_reader.h"
#include "hostlib/guid_text.h"
#include "hostlib/hex_text.h"
#include "volume/ffs_fields.h"

namespace volume {

using hostlib::Failure;
using hostlib::Hex;
using hostlib::Result;

namespace {

// The state bits a usable file may have set. Any other bit, such as the one marking a deleted
// file, makes ReadFile refuse it.
constexpr uint8_t kLiveStateBits = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

template <typename T>
std::optional<T> ReadAt(std::span<const uint8_t> bytes, uint64_t offset) {
  if (offset > bytes.size()) return std::nullopt;
  hostlib::ByteReader reader(bytes.data() + offset, bytes.size() - offset);
  return reader.Read<T>();
}

// Any strict order serves, so that names seen are found in logarithmic time.
struct GuidOrder {
  bool operator()(const EFI_GUID &a, const EFI_GUID &b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

Failure At(uint64_t offset, const std::string &what) {
  return Failure{"volume offset " + Hex(offset) + ": " + what};
}

// The first byte in [from, to) that is not erased flash, if any.
std::optional<uint64_t> FirstUnerased(std::span<const uint8_t> bytes, uint64_t from, uint64_t to,
                                      uint8_t erased) {
  // Indexes without a bounds check, so callers must keep `to` within the bytes. An empty range
  // counts as erased.
  for (uint64_t at = from; at < to; ++at) {
    if (bytes[at] != erased) return at;
  }
  return std::nullopt;
}

// The header up to the first file: where the files begin.
Result<uint64_t> ReadHeader(std::span<const uint8_t> bytes, Volume &volume) {
  const std::optional<EFI_FIRMWARE_VOLUME_HEADER> header = ReadAt<EFI_FIRMWARE_VOLUME_HEADER>(bytes, 0);
  if (!header) return At(0, std::to_string(bytes.size()) + " bytes are too few for a volume header");
  if (header->Signature != EFI_FVH_SIGNATURE) return At(0, "no _FVH signature");
  if (header->Revision != EFI_FVH_REVISION)
    return At(0, "header revision " + std::to_string(header->Revision));
  if (!GuidEquals(header->FileSystemGuid, kFirmwareFileSystem2Guid)) {
    return At(
        0, "file system " + hostlib::GuidText(header->FileSystemGuid) + " is not the version-2 file system");
  }
  if (header->FvLength > bytes.size()) {
    return At(0,
              "FvLength " + Hex(header->FvLength) + " runs past the " + Hex(bytes.size()) + " bytes given");
  }
  const uint64_t header_length = header->HeaderLength;
  if (header_length % 2 != 0 || header_length < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
      header_length > header->FvLength) {
    return At(0, "HeaderLength " + std::to_string(header_length) + " is out of range");
  }
  if (Sum16(bytes.first(header_length)) != 0) return At(0, "header checksum does not sum to 0");
  if (header->ExtHeaderOffset != 0) return At(0, "extended headers are not read");

  uint64_t mapped = 0;
  for (uint64_t at = FW_OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);;
       at += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    if (at + sizeof(EFI_FV_BLOCK_MAP_ENTRY) > header_length) return At(at, "block map has no terminator");
    const EFI_FV_BLOCK_MAP_ENTRY entry = *ReadAt<EFI_FV_BLOCK_MAP_ENTRY>(bytes, at);
    if (entry.NumBlocks == 0 && entry.Length == 0) break;
    mapped += uint64_t(entry.NumBlocks) * entry.Length;
    if (mapped > header->FvLength) break;  // refused below, before the sum can wrap
  }
  if (mapped != header->FvLength) {
    return At(0, "block map covers " + Hex(mapped) + " bytes, FvLength says " + Hex(header->FvLength));
  }
  volume.length = header->FvLength;
  volume.attributes = header->Attributes;
  volume.alignment = uint32_t(1) << ((header->Attributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT);
  volume.erase_polarity = (header->Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  return AlignUp(header_length, kFileAlignment);
}

bool HoldsSections(uint8_t file_type) {
  return file_type != EFI_FV_FILETYPE_RAW && file_type != EFI_FV_FILETYPE_FFS_PAD;
}

// The sections of a file that lies at `file.offset` in `bytes`.
Result<std::vector<VolumeSection>> ReadSections(std::span<const uint8_t> bytes, const VolumeFile &file) {
  std::vector<VolumeSection> sections;
  // Section positions count from the file's header, so the first lies at 24. Aligning `at` may
  // carry it past the file's end, which just ends the loop: the last section needs no padding
  // behind it.
  for (uint64_t at = AlignUp(sizeof(EFI_FFS_FILE_HEADER), kSectionAlignment); at < file.size;) {
    const uint64_t offset = file.offset + at;
    const uint64_t room = file.size - at;
    const std::optional<EFI_COMMON_SECTION_HEADER> header = ReadAt<EFI_COMMON_SECTION_HEADER>(bytes, offset);
    // ReadAt is bounded by the volume only, so `room` is what keeps a header from being read out
    // of the next file.
    if (room < sizeof(EFI_COMMON_SECTION_HEADER) || !header) return At(offset, "section header is cut short");
    uint64_t header_size = sizeof(EFI_COMMON_SECTION_HEADER);
    uint64_t size = ReadSize24(header->Size);
    // This marker in the 24-bit field says that the real size follows in a longer header.
    if (size == kSectionSizeExtended) {
      const std::optional<EFI_COMMON_SECTION_HEADER2> extended =
          ReadAt<EFI_COMMON_SECTION_HEADER2>(bytes, offset);
      if (room < sizeof(EFI_COMMON_SECTION_HEADER2) || !extended)
        return At(offset, "section header is cut short");
      header_size = sizeof(EFI_COMMON_SECTION_HEADER2);
      size = extended->ExtendedSize;
    }
    // The lower bound keeps the body length below from wrapping and makes the loop advance on
    // every pass.
    if (size < header_size || size > room) {
      return At(offset, "section size " + std::to_string(size) + " does not fit the " + std::to_string(room) +
                            " bytes left in its file");
    }
    sections.push_back({header->Type, offset, offset + header_size,
                        bytes.subspan(offset + header_size, size - header_size)});
    // A section of 22 bytes at 24 ends at 46, so the next header is looked for at 48.
    at = AlignUp(at + size, kSectionAlignment);
  }
  return sections;
}

// The file whose header lies at `offset`; the caller has made sure its 24 bytes are there.
Result<VolumeFile> ReadFile(std::span<const uint8_t> bytes, const Volume &volume, uint64_t offset) {
  // A copy, because two of its fields are cleared below for the checksum.
  EFI_FFS_FILE_HEADER header = *ReadAt<EFI_FFS_FILE_HEADER>(bytes, offset);
  if (header.Attributes & FFS_ATTRIB_LARGE_FILE)
    return At(offset, "large files do not belong in this file system");
  const uint64_t size = ReadSize24(header.Size);
  // The caller's offset lies inside the volume, so the subtraction cannot wrap.
  if (size < sizeof header || size > volume.length - offset) {
    return At(offset,
              "file size " + std::to_string(size) + " does not fit between its header and the volume's end");
  }
  VolumeFile file{header.Name,
                  header.Type,
                  header.Attributes,
                  DataAlignmentOf(header.Attributes),
                  offset,
                  size,
                  offset + sizeof header,
                  bytes.subspan(offset + sizeof header, size - sizeof header),
                  {}};

  // The header checksum is taken with the state and the data checksum as zero, so both are saved
  // for their own checks and then cleared.
  const uint8_t stored_state = header.State;
  const uint8_t file_checksum = header.IntegrityCheck.Checksum.File;
  header.State = 0;
  header.IntegrityCheck.Checksum.File = 0;
  if (Sum8({reinterpret_cast<const uint8_t *>(&header), sizeof header}) != 0) {
    return At(offset, "file header checksum does not sum to 0");
  }
  // Where erased flash reads as ones, a state bit is set by clearing it, so the byte is inverted
  // first. A stored 0xF8 becomes 0x07, the three live bits, and passes; 0xE8 becomes 0x17 and is
  // refused.
  const uint8_t state = volume.erase_polarity ? uint8_t(~stored_state) : stored_state;
  if ((state & ~kLiveStateBits) != 0 || (state & EFI_FILE_DATA_VALID) == 0) {
    return At(offset, "file state " + Hex(stored_state) + " is not a valid file's");
  }
  if (header.Attributes & FFS_ATTRIB_CHECKSUM) {
    // The stored byte brings the data's sum to 0 modulo 256: data summing to 0x30 needs 0xD0. The
    // cast drops the carry that integer promotion would keep.
    if (uint8_t(Sum8(file.data) + file_checksum) != 0)
      return At(offset, "file data checksum does not sum to 0");
  } else if (file_checksum != FFS_FIXED_CHECKSUM) {
    return At(offset, "file without a data checksum does not carry " + Hex(FFS_FIXED_CHECKSUM));
  }
  // Offsets are relative to the volume, so a file's data is aligned in flash only if the volume
  // itself is placed at least as strictly.
  if (file.data_alignment > volume.alignment) {
    return At(offset, "file data alignment " + std::to_string(file.data_alignment) +
                          " exceeds the volume's " + std::to_string(volume.alignment));
  }
  if (file.data_offset % file.data_alignment != 0) {
    return At(offset, "file data is not aligned to the " + std::to_string(file.data_alignment) +
                          " bytes its attributes declare");
  }
  const uint8_t erased = volume.erase_polarity ? 0xFF : 0x00;
  if (file.type == EFI_FV_FILETYPE_FFS_PAD) {
    // The failure names the first stray byte, not the pad file's header.
    if (const auto at = FirstUnerased(bytes, file.data_offset, offset + size, erased)) {
      return At(*at, "pad file holds data");
    }
  }
  if (HoldsSections(file.type)) {
    Result<std::vector<VolumeSection>> sections = ReadSections(bytes, file);
    if (!sections.ok()) return sections.failure();
    file.sections = std::move(sections).value();
  }
  return file;
}

}  // namespace

// Looks only at the file's direct sections, not at those packed inside another section. The
// pointer refers into `sections` and is good only while that vector stays unchanged.
const VolumeSection *VolumeFile::FindSection(uint8_t section_type) const {
  for (const VolumeSection &section : sections) {
    if (section.type == section_type) return &section;
  }
  return nullptr;
}

// The pointers refer into `files`, so the Volume must outlive the result and its file list must
// not change meanwhile.
std::vector<const VolumeFile *> Volume::FilesOfType(uint8_t file_type) const {
  std::vector<const VolumeFile *> found;
  for (const VolumeFile &file : files) {
    if (file.type == file_type) found.push_back(&file);
  }
  return found;
}

Result<Volume> ReadVolume(std::span<const uint8_t> bytes) {
  Volume volume{};
  const Result<uint64_t> files_start = ReadHeader(bytes, volume);
  if (!files_start.ok()) return files_start.failure();
  bytes = bytes.first(volume.length);
  const uint8_t erased = volume.erase_polarity ? 0xFF : 0x00;
  std::set<EFI_GUID, GuidOrder> names;

  for (uint64_t offset = files_start.value(); offset < volume.length;) {
    // Free space begins where a whole file header would read as erased flash.
    const uint64_t header_end = std::min(offset + sizeof(EFI_FFS_FILE_HEADER), volume.length);
    if (header_end - offset < sizeof(EFI_FFS_FILE_HEADER) ||
        !FirstUnerased(bytes, offset, header_end, erased)) {
      if (const auto at = FirstUnerased(bytes, offset, volume.length, erased)) {
        return At(*at, "the free space after the last file is not erased");
      }
      break;
    }
    Result<VolumeFile> file = ReadFile(bytes, volume, offset);
    if (!file.ok()) return file.failure();
    // Pad files carry no name worth the word; any other name may appear once.
    if (file.value().type != EFI_FV_FILETYPE_FFS_PAD && !names.insert(file.value().name).second) {
      return At(offset, "a second file named " + hostlib::GuidText(file.value().name));
    }
    const uint64_t end = offset + file.value().size;
    offset = std::min(AlignUp(end, kFileAlignment), volume.length);
    if (const auto at = FirstUnerased(bytes, end, offset, erased))
      return At(*at, "the gap after a file is not erased");
    volume.files.push_back(std::move(file).value());
  }
  return volume;
}

}  // namespace volume
