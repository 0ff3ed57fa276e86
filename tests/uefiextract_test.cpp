// PlatformModules.fv checked by an independent reader: UEFIExtract (Debian's uefitool-cli) parses a
// copy and reports every fault it finds as a line of output, yet exits 0 either way, so the test
// reads what it prints. The one expected notice is the missing volume top file: this volume holds
// no reset vector. The same run on a copy with one checksum byte changed must complain, which
// shows the check can fail. Skipped, with the reason, where UEFIExtract is not installed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/volume_test_support.h"
#include "tools/fv_pack/fv_pack_paths.h"
#include "volume/volume_reader.h"

namespace {

using volume_test::TempFolder;

constexpr char kExpectedNotice[] = "parse: not a single Volume Top File is found, the image may be corrupted";

std::string FindOnPath(const std::string &program) {
  const char *path = std::getenv("PATH");
  std::istringstream folders(path == nullptr ? "" : path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + program;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR))
      return candidate;
  }
  return "";
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// One row of the report's tree: "Type | Subtype | Base | Size | CRC32 | Name".
struct ReportRow {
  std::string type, subtype, name;
};

std::string Trimmed(const std::string &text) {
  const size_t first = text.find_first_not_of(" -");
  const size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::vector<ReportRow> ParseReport(const std::string &text) {
  std::vector<ReportRow> rows;
  for (const std::string &line : Lines(text)) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, '|');) cells.push_back(cell);
    if (cells.size() < 6 || Trimmed(cells[0]) == "Type") continue;  // the column headings
    std::string name = Trimmed(cells[5]);
    for (size_t i = 6; i < cells.size(); ++i) name += " | " + Trimmed(cells[i]);
    rows.push_back({Trimmed(cells[0]), Trimmed(cells[1]), name});
  }
  return rows;
}

class UefiExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = FindOnPath("UEFIExtract");
    if (tool_.empty()) GTEST_SKIP() << "UEFIExtract is not installed (Debian package uefitool-cli)";
    ASSERT_TRUE(folder_.ok());
    ASSERT_EQ(volume_.size(), 0x10000u) << fv_pack::kPlatformModulesFv;
  }

  // UEFIExtract's messages about `bytes`, and the tree of its report.
  std::vector<std::string> Check(const std::string &name, const std::vector<uint8_t> &bytes,
                                 std::vector<ReportRow> *report = nullptr) {
    const std::string copy = folder_ / name;
    volume_test::WriteBytes(copy, bytes);
    const volume_test::CommandResult result = volume_test::Run({tool_, copy, "report"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    if (report != nullptr) *report = ParseReport(volume_test::ReadText(copy + ".report.txt"));
    std::vector<std::string> lines = Lines(result.out + result.err);
    return lines;
  }

  std::string tool_;
  TempFolder folder_;
  const std::vector<uint8_t> volume_ = volume_test::ReadBytes(fv_pack::kPlatformModulesFv);
};

TEST_F(UefiExtractTest, BuiltVolumePasses) {
  std::vector<ReportRow> report;
  for (const std::string &line : Check("PlatformModules.fv", volume_, &report)) {
    EXPECT_EQ(line, kExpectedNotice);
  }
  // The tree, from the volume down, leaving out pad files and free space.
  std::vector<std::string> tree;
  for (const ReportRow &row : report) {
    if (row.type == "Image" || row.type == "Free space" || row.subtype == "Pad") continue;
    // The RAW padding before the TE, there when the TE's alignment needs it.
    if (row.subtype == "Raw" && !tree.empty() && tree.back() == "Section PEI dependency") continue;
    tree.push_back(row.type + " " + row.subtype + (row.type == "Section" ? "" : " " + row.name));
  }
  EXPECT_EQ(tree, (std::vector<std::string>{
                      "Volume FFSv2 8C8CE578-8A3D-4F1C-9935-896185C32DD3",
                      "File PEI module 7836F08B-CDC7-4E4C-94B3-1857C9F49831 | PlatformMemDataPei",
                      "Section PEI dependency",
                      "Section TE image",
                      "Section UI",
                      "File Combined SMM/DXE BB662572-4CCA-42F5-B822-BD8231867F11 | PlatformHookDxe",
                      "Section DXE dependency",
                      "Section MM dependency",
                      "Section PE32 image",
                      "Section UI",
                  }));
}

// One byte of each kind of checksum changed: each copy must draw a message besides the notice.
TEST_F(UefiExtractTest, ChangedChecksumIsReported) {
  const hostlib::Result<volume::Volume> read = volume::ReadVolume(volume_);
  ASSERT_TRUE(read.ok()) << read.error();
  const uint64_t pei = read.value().files.at(1).offset;
  const std::pair<const char *, uint64_t> bytes[] = {
      {"volume header checksum", 50}, {"file header checksum", pei + 16}, {"file data checksum", pei + 17}};
  for (const auto &[name, offset] : bytes) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> damaged = volume_;
    damaged[offset] ^= 0x01;
    bool complained = false;
    for (const std::string &line : Check("damaged.fv", damaged)) complained |= line != kExpectedNotice;
    EXPECT_TRUE(complained) << "UEFIExtract accepted a changed checksum";
  }
}

}  // namespace
