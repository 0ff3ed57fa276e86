// The volume reader on the largest count of files a volume can hold: a 16 MiB volume full of the
// smallest files (a bare header each) is listed by `fv_pack --show` in a few seconds at most, and a
// name that repeats is still found, at the file that repeats it. Reading must not grow with the
// square of the file count.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "firmware/ffs_file.h"
#include "sim/core/guid_text.h"
#include "tests/volume_test_support.h"
#include "tools/fv_pack/fv_pack_paths.h"
#include "volume/ffs_builder.h"
#include "volume/hex_text.h"
#include "volume/volume_builder.h"

namespace {

constexpr uint64_t kVolumeBase = 0xFF000000;
constexpr uint64_t kVolumeSize = 16 << 20;
// Far above what the reader takes (README gives the figure), so that a loaded machine or a
// sanitizer build does not fail it; a reader that compares every pair of names takes minutes.
constexpr auto kLimit = std::chrono::seconds(10);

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
  volume::Result<volume::VolumeBuilder> builder = volume::VolumeBuilder::Create(kVolumeBase, kVolumeSize);
  TinyVolume tiny;
  if (!builder.ok()) return tiny;
  const uint64_t count = (kVolumeSize - builder.value().NextFileOffset(1)) / volume::kFileHeaderSize;
  for (uint64_t i = 0; i < count; ++i) {
    const EFI_GUID name = i + 1 == count && last_name ? *last_name : NameOf(uint32_t(i));
    const volume::Result<std::vector<uint8_t>> file =
        volume::BuildFfsFile({name, EFI_FV_FILETYPE_RAW, 0, {}});
    if (!file.ok() || file.value().size() != volume::kFileHeaderSize) return tiny;
    const volume::Result<uint64_t> placed = builder.value().Add(file.value(), 1);
    if (!placed.ok()) return tiny;
    tiny.last_offset = placed.value();
  }
  tiny.files = count;
  tiny.bytes = builder.value().Finish();
  return tiny;
}

TEST(VolumeReaderScaleTest, AFullVolumeOfTheSmallestFilesIsReadQuickly) {
  const struct {
    const char *name;
    std::optional<EFI_GUID> last_name;
  } cases[] = {{"every name differs", std::nullopt}, {"the last file repeats the first's name", NameOf(0)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const TinyVolume tiny = FullOfTinyFiles(c.last_name);
    ASSERT_EQ(tiny.bytes.size(), kVolumeSize);
    volume_test::TempFolder folder;
    volume_test::WriteBytes(folder / "tiny.fv", tiny.bytes);

    const auto start = std::chrono::steady_clock::now();
    const volume_test::CommandResult result =
        volume_test::Run({fv_pack::kTool, "--show", folder / "tiny.fv"});
    const auto took = std::chrono::steady_clock::now() - start;
    const double seconds = std::chrono::duration<double>(took).count();
    EXPECT_LT(took, kLimit) << seconds << " s";
    std::printf("[ scale    ] fv_pack --show of a %llu MiB volume of %llu files (%s): %.2f s\n",
                static_cast<unsigned long long>(kVolumeSize >> 20),
                static_cast<unsigned long long>(tiny.files), c.name, seconds);
    if (!c.last_name) {
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_NE(result.out.find(", " + std::to_string(tiny.files) + " files,"), std::string::npos)
          << result.out.substr(0, 200);
    } else {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_NE(result.err.find("volume offset " + volume::Hex(tiny.last_offset) + ": a second file named " +
                                sim::GuidText(*c.last_name)),
                std::string::npos)
          << result.err;
    }
  }
}

}  // namespace
