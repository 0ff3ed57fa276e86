// Our volume reader on damaged copies of the built PlatformModules.fv: each fault is refused with
// its own reason, even where the damage was resealed with fresh checksums so that only the deeper
// check can catch it, and no single changed byte anywhere in the used part goes unnoticed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "firmware/ffs_file.h"
#include "firmware/firmware_volume.h"
#include "tests/volume_test_support.h"
#include "tools/fv_pack/fv_pack_paths.h"
#include "volume/ffs_fields.h"
#include "volume/volume_reader.h"

namespace {

using volume_test::Get;
using volume_test::Put;

class VolumeReaderFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const hostlib::Result<volume::Volume> read = volume::ReadVolume(good_);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read.value().files.size(), 3u);
    for (const volume::VolumeFile &file : read.value().files) files_.push_back(file);
    used_end_ = files_.back().offset + files_.back().size;
  }

  // The checksums recomputed after a change, so that only the check behind them sees the fault.
  static void ResealVolumeHeader(std::vector<uint8_t> &bytes) {
    // The field lies inside the 72 bytes summed, so it must be 0 first. A sum of 0x1234 then
    // stores 0xEDCC, and the whole header adds up to 0x10000, which is 0 in 16 bits.
    Put<uint16_t>(bytes, 50, 0);
    Put<uint16_t>(bytes, 50, uint16_t(-volume::Sum16({bytes.data(), 72})));
  }
  static void PutSize24(std::vector<uint8_t> &bytes, uint64_t offset, uint32_t size) {
    for (int i = 0; i < 3; ++i) bytes[offset + i] = uint8_t(size >> (8 * i));
  }
  // The header checksum counts State and the data checksum as 0.
  static void ResealFileHeader(std::vector<uint8_t> &bytes, uint64_t offset) {
    auto header = Get<EFI_FFS_FILE_HEADER>(bytes, offset);
    // The data checksum and State are zeroed only for the sum; their stored values go back
    // afterwards, so a damaged State would survive the reseal.
    const auto stored = header;
    header.IntegrityCheck.Checksum16 = 0;
    header.State = 0;
    header.IntegrityCheck.Checksum.Header =
        uint8_t(-volume::Sum8({reinterpret_cast<uint8_t *>(&header), 24}));
    header.IntegrityCheck.Checksum.File = stored.IntegrityCheck.Checksum.File;
    header.State = stored.State;
    Put(bytes, offset, header);
  }
  static void ResealFileData(std::vector<uint8_t> &bytes, uint64_t offset) {
    const uint32_t size = volume::ReadSize24(Get<EFI_FFS_FILE_HEADER>(bytes, offset).Size);
    // Byte 17 is the data checksum. It covers what follows the 24-byte header, up to the size that
    // header gives, so the size must be at least 24 and already in place.
    bytes[offset + 17] = uint8_t(-volume::Sum8({bytes.data() + offset + 24, size - 24}));
  }

  const volume::VolumeFile &pad() const { return files_[0]; }
  const volume::VolumeFile &pei() const { return files_[1]; }
  const volume::VolumeFile &dxe() const { return files_[2]; }

  const std::vector<uint8_t> good_ = volume_test::ReadBytes(fv_pack::kPlatformModulesFv);
  std::vector<volume::VolumeFile> files_;
  uint64_t used_end_ = 0;
};

struct FaultCase {
  const char *name;
  std::function<void(std::vector<uint8_t> &)> damage;
  const char *message;
};

TEST_F(VolumeReaderFaultsTest, EachFaultIsRefusedWithItsReason) {
  const uint64_t pei_at = pei().offset, dxe_at = dxe().offset;
  const volume::VolumeSection &pei_ui = pei().sections.back();
  const FaultCase cases[] = {
      {"volume header checksum", [](auto &b) { b[50] ^= 1; }, "header checksum does not sum to 0"},
      {"signature", [](auto &b) { b[40] = 'X'; }, "no _FVH signature"},
      {"revision", [](auto &b) { b[55] = 1, ResealVolumeHeader(b); }, "header revision 1"},
      {"file system", [](auto &b) { b[16] ^= 1, ResealVolumeHeader(b); }, "is not the version-2 file system"},
      {"length past the bytes",
       [](auto &b) {
         Put<uint64_t>(b, 32, 0x20000);
         Put<uint32_t>(b, 56, 32);
         ResealVolumeHeader(b);
       },
       "FvLength 0x20000 runs past"},
      {"block map", [](auto &b) { Put<uint32_t>(b, 56, 15), ResealVolumeHeader(b); },
       "block map covers 0xF000"},
      {"extended header", [](auto &b) { Put<uint16_t>(b, 52, 72), ResealVolumeHeader(b); },
       "extended headers"},
      {"file header checksum", [&](auto &b) { b[pei_at + 16] ^= 1; },
       "file header checksum does not sum to 0"},
      {"file data checksum", [&](auto &b) { b[pei_at + 17] ^= 1; }, "file data checksum does not sum to 0"},
      {"file body", [&](auto &b) { b[pei_ui.body_offset] ^= 1; }, "file data checksum does not sum to 0"},
      {"file state", [&](auto &b) { b[pei_at + 23] = 0xFC; }, "file state 0xFC is not a valid file's"},
      {"deleted file", [&](auto &b) { b[dxe_at + 23] = 0xE8; }, "file state 0xE8 is not a valid file's"},
      {"file size past the volume",
       [&](auto &b) {
         PutSize24(b, dxe_at + 20, uint32_t(0x10000 - dxe_at + 8));
         ResealFileHeader(b, dxe_at);
       },
       "does not fit between its header and the volume's end"},
      {"large file", [&](auto &b) { b[dxe_at + 19] |= FFS_ATTRIB_LARGE_FILE, ResealFileHeader(b, dxe_at); },
       "large files"},
      {"alignment above the volume's",
       [&](auto &b) {
         b[pei_at + 19] = uint8_t((b[pei_at + 19] & ~FFS_ATTRIB_DATA_ALIGNMENT) | 3 << 3);  // 512 bytes
         ResealFileHeader(b, pei_at);
       },
       "file data alignment 512 exceeds the volume's 128"},
      {"unaligned data",
       [&](auto &b) {
         b[dxe_at + 19] = uint8_t((b[dxe_at + 19] & ~FFS_ATTRIB_DATA_ALIGNMENT) | 2 << 3);  // 128 bytes
         ResealFileHeader(b, dxe_at);
       },
       "file data is not aligned to the 128 bytes"},
      // The data checksum the file carries is set, not left as the image's bytes made it.
      {"fixed checksum missing",
       [&](auto &b) {
         b[dxe_at + 19] &= uint8_t(~FFS_ATTRIB_CHECKSUM), ResealFileHeader(b, dxe_at);
         b[dxe_at + 17] = uint8_t(~FFS_FIXED_CHECKSUM);
       },
       "without a data checksum"},
      {"section past its file",
       [&](auto &b) {
         PutSize24(b, pei_ui.offset, uint32_t(pei_ui.body.size() + 8));
         ResealFileData(b, pei_at);
       },
       "section size 46 does not fit the 42 bytes left in its file"},
      {"section smaller than its header",
       [&](auto &b) {
         PutSize24(b, pei_ui.offset, 3);
         ResealFileData(b, pei_at);
       },
       "section size 3 does not fit"},
      {"pad file with data", [&](auto &b) { b[pad().data_offset] = 0; }, "pad file holds data"},
      {"gap after a file", [&](auto &b) { b[pei_at + pei().size] = 0; },
       "the gap after a file is not erased"},
      {"free space", [](auto &b) { b[0xFFFF] = 0x7F; }, "the free space after the last file is not erased"},
      {"two files of one name",
       [&](auto &b) {
         std::copy(b.begin() + ptrdiff_t(pei_at), b.begin() + ptrdiff_t(pei_at + 16),
                   b.begin() + ptrdiff_t(dxe_at));
         ResealFileHeader(b, dxe_at);
       },
       "a second file named 7836F08B-CDC7-4E4C-94B3-1857C9F49831"},
  };
  for (const FaultCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good_;
    c.damage(bytes);
    ASSERT_NE(bytes, good_);
    const hostlib::Result<volume::Volume> read = volume::ReadVolume(bytes);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find(c.message), std::string::npos) << read.error();
  }
}

// The counterpart of "fixed checksum missing": a file without a data checksum that carries the
// fixed value is read.
TEST_F(VolumeReaderFaultsTest, AFileWithoutADataChecksumCarriesTheFixedValue) {
  std::vector<uint8_t> bytes = good_;
  bytes[dxe().offset + 19] &= uint8_t(~FFS_ATTRIB_CHECKSUM);
  ResealFileHeader(bytes, dxe().offset);
  bytes[dxe().offset + 17] = FFS_FIXED_CHECKSUM;
  const hostlib::Result<volume::Volume> read = volume::ReadVolume(bytes);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().files[2].attributes & FFS_ATTRIB_CHECKSUM, 0);
}

// Every byte of the header and the files is covered by a checksum or a check, and every byte after
// them must read erased: changing any one of them is refused.
TEST_F(VolumeReaderFaultsTest, NoChangedByteGoesUnnoticed) {
  std::vector<uint8_t> bytes = good_;
  for (uint64_t at = 0; at < used_end_ + 64; ++at) {
    // Flipping all eight bits changes the byte whatever it held. The second flip restores it, so
    // each read sees exactly one changed byte.
    bytes[at] ^= 0xFF;
    EXPECT_FALSE(volume::ReadVolume(bytes).ok()) << "offset " << at;
    bytes[at] ^= 0xFF;
  }
}

TEST_F(VolumeReaderFaultsTest, EveryTruncationIsRefused) {
  for (uint64_t length :
       {uint64_t(0), uint64_t(1), uint64_t(63), uint64_t(71), used_end_, uint64_t(0xFFFF)}) {
    SCOPED_TRACE(length);
    const hostlib::Result<volume::Volume> read = volume::ReadVolume({good_.data(), length});
    EXPECT_FALSE(read.ok());
  }
}

}  // namespace
