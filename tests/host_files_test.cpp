// Reading and writing files on the host: every tool, the board and the packager go through these.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hostlib/file_bytes.h"
#include "hostlib/output_files.h"
#include "tests/volume_test_support.h"

namespace {

using volume_test::TempFolder;

TEST(HostFilesTest, ReadingGivesTheWholeFileOrSaysWhyNot) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::vector<uint8_t> large(200000, 0x5A);  // more than one read's worth
  volume_test::WriteBytes(folder / "large.bin", large);
  volume_test::WriteBytes(folder / "empty.bin", {});
  std::filesystem::create_directory(folder / "folder");
  struct Case {
    const char *name;
    std::string path;
    std::vector<uint8_t> bytes;  // when read
    const char *fault;           // the end of the message when refused
  };
  const Case cases[] = {
      {"a file", folder / "large.bin", large, nullptr},
      {"an empty file", folder / "empty.bin", {}, nullptr},
      {"no such file", folder / "missing.bin", {}, ": cannot read: No such file or directory"},
      {"a folder, which opens but cannot be read", folder / "folder", {}, ": cannot read: Is a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const hostlib::Result<std::vector<uint8_t>> read = hostlib::ReadFileBytes(c.path);
    if (c.fault == nullptr) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(*read, c.bytes);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.path + c.fault);
    }
  }
}

TEST(HostFilesTest, WritingLeavesEveryFileOrNone) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::vector<uint8_t> first = {1, 2, 3}, second = {4, 5};
  std::string error;
  ASSERT_TRUE(hostlib::WriteAll({{folder / "first", first}, {folder / "second", second}}, error)) << error;
  EXPECT_EQ(volume_test::ReadBytes(folder / "first"), first);
  EXPECT_EQ(volume_test::ReadBytes(folder / "second"), second);

  // The second file's folder is missing: the first file keeps what it held, and no temporary is left.
  const std::string unwritable = folder / "missing/second";
  EXPECT_FALSE(hostlib::WriteAll({{folder / "first", second}, {unwritable, first}}, error));
  EXPECT_EQ(error, unwritable + ": cannot write: No such file or directory");
  EXPECT_EQ(volume_test::ReadBytes(folder / "first"), first);
  std::vector<std::string> entries = folder.Entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
