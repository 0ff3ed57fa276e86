// The volume reader on the largest count of files a volume can hold: a 16 MiB volume full of the
// smallest files (a bare header each) is read in a few seconds at most, and a name that repeats is
// still found, at the file that repeats it. Reading must not grow with the square of the file count.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "firmware/ffs_file.h"
#include "hostlib/guid_text.h"
#include "hostlib/hex_text.h"
#include "tests/volume_test_support.h"
#include "tools/fv_pack/fv_pack_paths.h"
#include "volume/ffs_builder.h"
#include "volume/volume_builder.h"

namespace {

constexpr uint64_t kVolumeBase = 0xFF000000;
constexpr uint64_t kVolumeSize = 16 << 20;
// Far above what the reader takes (README gives the figure), so that a loaded machine or a
// sanitizer build does not fail it; a reader that compares every pair of names takes minutes.
constexpr double kLimitSeconds = 10;

EFI_GUID NameOf(uint32_t index) {
  EFI_GUID name = Guid("00000000-5CA1-4E00-8000-0000F11E5000");
  name.Data1 = index;
  return name;
}

struct TinyVolume {
  std::vector<uint8_t> bytes;
  uint64_t files = 0, last_offset = 0;
};

// Bare 24-byte raw files one after the other until the volume is full; the last one is named
// `last_name`.
TinyVolume FullOfTinyFiles(const std::optional<EFI_GUID> &last_name) {
  hostlib::Result<volume::VolumeBuilder> builder = volume::VolumeBuilder::Create(kVolumeBase, kVolumeSize);
  TinyVolume tiny;
  if (!builder.ok()) return tiny;
  const uint64_t count = (kVolumeSize - builder.value().NextFileOffset(1)) / volume::kFileHeaderSize;
  for (uint64_t i = 0; i < count; ++i) {
    const EFI_GUID name = i + 1 == count && last_name ? *last_name : NameOf(uint32_t(i));
    const hostlib::Result<std::vector<uint8_t>> file =
        volume::BuildFfsFile({name, EFI_FV_FILETYPE_RAW, 0, {}});
    if (!file.ok() || file.value().size() != volume::kFileHeaderSize) return tiny;
    const hostlib::Result<uint64_t> placed = builder.value().Add(file.value(), 1);
    if (!placed.ok()) return tiny;
    tiny.last_offset = placed.value();
  }
  tiny.files = count;
  tiny.bytes = builder.value().Finish();
  return tiny;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char *what, const TinyVolume &tiny, double seconds) {
  std::printf("[ scale    ] %s, %llu MiB volume of %llu files: %.2f s\n", what,
              static_cast<unsigned long long>(kVolumeSize >> 20), static_cast<unsigned long long>(tiny.files),
              seconds);
}

// Every name differs: the reader takes all of them (read in process, so that the time is the
// reading's and not that of a listing of every file).
TEST(VolumeReaderScaleTest, AFullVolumeOfTheSmallestFilesIsReadQuickly) {
  const TinyVolume tiny = FullOfTinyFiles(std::nullopt);
  ASSERT_EQ(tiny.bytes.size(), kVolumeSize);
  const auto start = std::chrono::steady_clock::now();
  const hostlib::Result<volume::Volume> read = volume::ReadVolume(tiny.bytes);
  const double seconds = SecondsSince(start);
  Report("ReadVolume", tiny, seconds);
  EXPECT_LT(seconds, kLimitSeconds);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().files.size(), tiny.files);
}

// The last name repeats the first: `fv_pack --show` reads up to the last file and refuses it.
TEST(VolumeReaderScaleTest, ANameRepeatedAtTheEndIsFoundQuickly) {
  const TinyVolume tiny = FullOfTinyFiles(NameOf(0));
  ASSERT_EQ(tiny.bytes.size(), kVolumeSize);
  volume_test::TempFolder folder;
  volume_test::WriteBytes(folder / "tiny.fv", tiny.bytes);
  const auto start = std::chrono::steady_clock::now();
  const volume_test::CommandResult result = volume_test::Run({fv_pack::kTool, "--show", folder / "tiny.fv"});
  const double seconds = SecondsSince(start);
  Report("fv_pack --show", tiny, seconds);
  EXPECT_LT(seconds, kLimitSeconds);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("volume offset " + hostlib::Hex(tiny.last_offset) + ": a second file named " +
                            hostlib::GuidText(NameOf(0))),
            std::string::npos)
      << result.err;
}

}  // namespace
