#include "volume/volume_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "firmware/firmware_volume.h"
#include "hostlib/hex_text.h"
#include "volume/ffs_builder.h"
#include "volume/ffs_fields.h"

namespace volume {

using hostlib::Failure;
using hostlib::Hex;
using hostlib::Result;

namespace {

// The header, one block map entry and the map's terminator.
constexpr uint64_t kHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
// A multiple of 8, so the first file can start right behind the header without a gap.
static_assert(kHeaderLength == 72);

}  // namespace

uint32_t BootFlashAttributes() {
  // The erase polarity bit has to agree with the kErasedByte fill, since a reader derives the
  // value of free space from it.
  return EFI_FVB2_READ_DISABLED_CAP | EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS |
         EFI_FVB2_WRITE_DISABLED_CAP | EFI_FVB2_WRITE_ENABLED_CAP | EFI_FVB2_WRITE_STATUS |
         EFI_FVB2_LOCK_CAP | EFI_FVB2_LOCK_STATUS | EFI_FVB2_STICKY_WRITE | EFI_FVB2_MEMORY_MAPPED |
         EFI_FVB2_ERASE_POLARITY | EFI_FVB2_READ_LOCK_CAP | EFI_FVB2_READ_LOCK_STATUS |
         EFI_FVB2_WRITE_LOCK_CAP | EFI_FVB2_WRITE_LOCK_STATUS;
}

Result<VolumeBuilder> VolumeBuilder::Create(uint64_t base, uint64_t size) {
  if (base % kBlockSize != 0) return Failure{"base " + Hex(base) + " is not a multiple of 4 KiB"};
  if (size % kBlockSize != 0) return Failure{"size " + Hex(size) + " is not a multiple of 4 KiB"};
  // With both multiples checked, any size but 0 holds the header; the upper limit is there because
  // the block map stores the block count in 32 bits.
  if (size == 0 || size / kBlockSize > UINT32_MAX) return Failure{"size " + Hex(size) + " is out of range"};
  return VolumeBuilder(base, size);
}

VolumeBuilder::VolumeBuilder(uint64_t base, uint64_t size)
    : base_(base), bytes_(size, kErasedByte), end_(kHeaderLength) {}

uint64_t VolumeBuilder::NextFileOffset(uint32_t data_alignment) const {
  data_alignment = std::max(data_alignment, 1u);
  const uint64_t start = AlignUp(end_, kFileAlignment);
  // The file's data, not its header, must meet the alignment. With the end at 72 and an alignment
  // of 64, 72 + 24 = 96 fails; the search then starts at 96 and stops at 104, as 104 + 24 = 128,
  // which leaves 32 bytes for the pad file.
  const auto data_aligned = [&](uint64_t offset) { return (offset + kFileHeaderSize) % data_alignment == 0; };
  if (data_aligned(start)) return start;
  // A pad file fills the gap, so the gap must hold at least the pad file's header.
  uint64_t offset = start + kFileHeaderSize;
  while (!data_aligned(offset)) offset += kFileAlignment;
  return offset;
}

Result<uint64_t> VolumeBuilder::Add(const std::vector<uint8_t> &file, uint32_t data_alignment) {
  // Zero is refused here too, before it could be used as a divisor below. All checks come before
  // the first write, so a refused file leaves the volume as it was.
  if (!std::has_single_bit(data_alignment)) {
    return Failure{"file alignment " + std::to_string(data_alignment) + " is not a power of two"};
  }
  if (base_ % data_alignment != 0) {
    return Failure{"base " + Hex(base_) + " is not aligned to the " + std::to_string(data_alignment) +
                   "-byte alignment the volume's files need"};
  }
  const uint64_t offset = NextFileOffset(data_alignment);
  // The offset is compared first so that the subtraction cannot wrap.
  if (offset > bytes_.size() || file.size() > bytes_.size() - offset) {
    return Failure{"the volume's " + std::to_string(bytes_.size()) + " bytes cannot hold a file of " +
                   std::to_string(file.size()) + " bytes at offset " + std::to_string(offset)};
  }
  const uint64_t start = AlignUp(end_, kFileAlignment);
  if (offset != start) {
    const std::vector<uint8_t> pad = BuildPadFile(uint32_t(offset - start));
    std::copy(pad.begin(), pad.end(), bytes_.begin() + ptrdiff_t(start));
  }
  std::copy(file.begin(), file.end(), bytes_.begin() + ptrdiff_t(offset));
  end_ = offset + file.size();
  alignment_ = std::max(alignment_, data_alignment);
  return offset;
}

std::vector<uint8_t> VolumeBuilder::Finish() const {
  struct __attribute__((packed)) {
    EFI_FIRMWARE_VOLUME_HEADER volume;
    EFI_FV_BLOCK_MAP_ENTRY terminator;
  } header{};
  static_assert(sizeof header == kHeaderLength);
  header.volume.FileSystemGuid = kFirmwareFileSystem2Guid;
  header.volume.FvLength = bytes_.size();
  header.volume.Signature = EFI_FVH_SIGNATURE;
  // The field holds the alignment's base-2 logarithm: 4096 gives 12, and a volume without stricter
  // files gives 3 for 8 bytes.
  header.volume.Attributes = BootFlashAttributes() | uint32_t(std::countr_zero(alignment_))
                                                         << EFI_FVB2_ALIGNMENT_SHIFT;
  header.volume.HeaderLength = kHeaderLength;
  header.volume.Revision = EFI_FVH_REVISION;
  header.volume.BlockMap[0] = {uint32_t(bytes_.size() / kBlockSize), uint32_t(kBlockSize)};
  // Must come after all other fields are set. The checksum field is still zero while summing, so
  // storing the negated sum brings the header's total to 0: a sum of 0x1234 stores 0xEDCC.
  header.volume.Checksum = uint16_t(-Sum16({reinterpret_cast<const uint8_t *>(&header), sizeof header}));
  // The header goes into a copy, so the builder stays unchanged and can take more files
  // afterwards.
  std::vector<uint8_t> volume = bytes_;
  std::memcpy(volume.data(), &header, sizeof header);
  return volume;
}

}  // namespace volume
