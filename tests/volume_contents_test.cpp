// The built PlatformModules.fv read back with our reader: the volume's header, the files and their
// sections in order, the dependency expressions against the GUIDs they must name (written out
// here, not taken from the module headers), the UI names, the DXE image byte for byte, and the .ffs
// files as the copies that lie in the volume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/ffs_file.h"
#include "firmware/firmware_volume.h"
#include "hostlib/guid_text.h"
#include "sim/backends/build_paths.h"
#include "tests/volume_test_support.h"
#include "tools/fv_pack/fv_pack_paths.h"
#include "volume/depex.h"
#include "volume/type_names.h"
#include "volume/user_interface.h"
#include "volume/volume_reader.h"

namespace {

using volume_test::HexBytes;
using volume_test::ReadBytes;

// Checks the built volume file in two ways: through the files and sections that volume::ReadVolume
// finds in it, and directly in its raw bytes at known offsets. The fixture loads the bytes and
// SetUp parses them for each test; if SetUp fails, GoogleTest does not run the test body, so no
// test works on an unparsed volume. The helpers turn sections into lists of names, GUID texts and
// strings. When something is missing they return a placeholder, so the fault shows up as a
// readable mismatch in the comparison.
constexpr char kPeiFileName[] = "7836F08B-CDC7-4E4C-94B3-1857C9F49831";
constexpr char kDxeFileName[] = "BB662572-4CCA-42F5-B822-BD8231867F11";
constexpr char kPcdProtocol[] = "11B34006-D85B-4D0A-A290-D5A571310EF7";
constexpr char kSmmBase2Protocol[] = "F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191";
constexpr char kSmmAccess2Protocol[] = "C2702B74-800C-4131-8746-8FB5B89CE4AC";
constexpr char kPlatformHookProtocol[] = "6B588D7C-C72E-4A78-8858-77E1DA8FC7F7";

class VolumeContentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bytes_.size(), 0x10000u) << fv_pack::kPlatformModulesFv;
    hostlib::Result<volume::Volume> read = volume::ReadVolume(bytes_);
    ASSERT_TRUE(read.ok()) << read.error();
    volume_ = std::move(read).value();
  }

  const volume::VolumeFile &OnlyFile(uint8_t type) {
    // The vector is local, but its pointers lead to files in volume_, so the returned reference
    // stays valid as long as the fixture does.
    const std::vector<const volume::VolumeFile *> files = volume_.FilesOfType(type);
    EXPECT_EQ(files.size(), 1u) << volume::FileTypeName(type);
    // EXPECT does not end the test, so the caller still needs a file to look at. The object is
    // static because a reference to it leaves the function. It has no sections, so FindSection on
    // it finds nothing; with several files of the type, the first is returned.
    static const volume::VolumeFile none{};
    return files.empty() ? none : *files[0];
  }

  static std::vector<std::string> SectionTypes(const volume::VolumeFile &file) {
    std::vector<std::string> types;
    for (const volume::VolumeSection &section : file.sections)
      types.push_back(volume::SectionTypeName(section.type));
    return types;
  }

  // The GUIDs a depex section pushes, in order, and its opcodes as names.
  static std::vector<std::string> Decoded(const volume::VolumeSection *section) {
    if (section == nullptr) return {"missing"};
    const hostlib::Result<volume::DepexProgram> program = volume::DecodeDepex(section->body);
    if (!program.ok()) return {program.error()};
    std::vector<std::string> words;
    for (const volume::DepexOp &op : program.value().ops()) {
      words.push_back(op.opcode == EFI_DEP_PUSH ? hostlib::GuidText(op.guid) : std::to_string(op.opcode));
    }
    return words;
  }

  static std::u16string Name(const volume::VolumeFile &file) {
    const volume::VolumeSection *ui = file.FindSection(EFI_SECTION_USER_INTERFACE);
    if (ui == nullptr) return u"<no UI section>";
    const hostlib::Result<std::u16string> name = volume::DecodeUserInterface(ui->body);
    return name.ok() ? name.value() : u"<malformed>";
  }

  // Filled when the fixture object is built, so it is ready before SetUp runs. The offsets stored
  // in volume_ are indexes into this vector.
  const std::vector<uint8_t> bytes_ = ReadBytes(fv_pack::kPlatformModulesFv);
  volume::Volume volume_{};
};

TEST_F(VolumeContentsTest, HeaderDescribesA64KiBFlashVolume) {
  const auto header = volume_test::Get<EFI_FIRMWARE_VOLUME_HEADER>(bytes_, 0);
  EXPECT_EQ(hostlib::GuidText(header.FileSystemGuid), "8C8CE578-8A3D-4F1C-9935-896185C32DD3");
  EXPECT_EQ(std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(header.FvLength, 0x10000u);
  EXPECT_EQ(header.HeaderLength, 72u);
  EXPECT_EQ(header.ExtHeaderOffset, 0u);
  EXPECT_EQ(header.Revision, 2u);
  EXPECT_EQ(header.BlockMap[0].NumBlocks, 16u);
  EXPECT_EQ(header.BlockMap[0].Length, 4096u);
  EXPECT_EQ(volume_test::Get<uint64_t>(bytes_, 64), 0u) << "block map terminator";
  EXPECT_TRUE(volume_.erase_polarity);
  EXPECT_TRUE(volume_.attributes & EFI_FVB2_MEMORY_MAPPED);
  EXPECT_EQ(volume_.alignment, 128u) << "the PEI file's alignment, the largest in the volume";
}

TEST_F(VolumeContentsTest, FilesAndSectionsComeInOrder) {
  ASSERT_EQ(volume_.files.size(), 3u);
  const volume::VolumeFile &pad = volume_.files[0];
  EXPECT_EQ(pad.type, EFI_FV_FILETYPE_FFS_PAD);
  EXPECT_EQ(hostlib::GuidText(pad.name), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(pad.offset, 72u) << "the first file follows the header";

  const volume::VolumeFile &pei = volume_.files[1];
  EXPECT_EQ(pei.type, EFI_FV_FILETYPE_PEIM);
  EXPECT_EQ(hostlib::GuidText(pei.name), kPeiFileName);
  EXPECT_EQ(pei.data_alignment, 128u);
  EXPECT_EQ(pei.data_offset % 128, 0u);
  std::vector<std::string> pei_sections = SectionTypes(pei);
  if (pei_sections.size() > 1 && pei_sections[1] == "RAW") pei_sections.erase(pei_sections.begin() + 1);
  EXPECT_EQ(pei_sections, (std::vector<std::string>{"PEI_DEPEX", "TE", "USER_INTERFACE"}));

  const volume::VolumeFile &dxe = volume_.files[2];
  EXPECT_EQ(dxe.type, EFI_FV_FILETYPE_COMBINED_SMM_DXE);
  EXPECT_EQ(hostlib::GuidText(dxe.name), kDxeFileName);
  EXPECT_EQ(dxe.attributes & FFS_ATTRIB_DATA_ALIGNMENT, 0u) << "the DXE file declares no alignment";
  EXPECT_EQ(SectionTypes(dxe),
            (std::vector<std::string>{"DXE_DEPEX", "SMM_DEPEX", "PE32", "USER_INTERFACE"}));

  for (const volume::VolumeFile *file : {&pei, &dxe}) {
    SCOPED_TRACE(hostlib::GuidText(file->name));
    EXPECT_TRUE(file->attributes & FFS_ATTRIB_CHECKSUM) << "a real data checksum";
    EXPECT_EQ(file->attributes & FFS_ATTRIB_LARGE_FILE, 0u);
    EXPECT_EQ(bytes_[file->offset + 23], 0xF8u) << "header and data valid, inverted for erase polarity 1";
    // Gaps between sections are zero.
    uint64_t end = file->data_offset;
    for (const volume::VolumeSection &section : file->sections) {
      for (uint64_t at = end; at < section.offset; ++at) EXPECT_EQ(bytes_[at], 0u) << "offset " << at;
      EXPECT_EQ((section.offset - file->offset) % 4, 0u);
      end = section.body_offset + section.body.size();
    }
  }
}

TEST_F(VolumeContentsTest, RawPaddingHoldsOnlyZeros) {
  const volume::VolumeSection *raw = OnlyFile(EFI_FV_FILETYPE_PEIM).FindSection(EFI_SECTION_RAW);
  // No RAW section is a valid outcome, so the test is skipped rather than failed.
  if (raw == nullptr) GTEST_SKIP() << "this layout needs no padding before the TE";
  EXPECT_EQ(std::vector<uint8_t>(raw->body.begin(), raw->body.end()),
            std::vector<uint8_t>(raw->body.size(), 0));
}

TEST_F(VolumeContentsTest, DependencyExpressionsNameExactlyWhatTheEntriesNeed) {
  const volume::VolumeFile &pei = OnlyFile(EFI_FV_FILETYPE_PEIM);
  const volume::VolumeFile &dxe = OnlyFile(EFI_FV_FILETYPE_COMBINED_SMM_DXE);
  // The opcodes are turned into text the same way Decoded does it, so the two lists can be
  // compared directly.
  const std::string and_op = std::to_string(EFI_DEP_AND), end = std::to_string(EFI_DEP_END);
  const std::string true_op = std::to_string(EFI_DEP_TRUE);
  // TRUE followed by END waits for nothing, so the PEI module can be dispatched at once.
  EXPECT_EQ(Decoded(pei.FindSection(EFI_SECTION_PEI_DEPEX)), (std::vector<std::string>{true_op, end}));
  EXPECT_EQ(Decoded(dxe.FindSection(EFI_SECTION_DXE_DEPEX)), (std::vector<std::string>{kPcdProtocol, end}));
  // The program is in postfix order: each AND takes two results and leaves one. Four GUIDs
  // therefore need three ANDs, and END finds a single value.
  EXPECT_EQ(Decoded(dxe.FindSection(EFI_SECTION_SMM_DEPEX)),
            (std::vector<std::string>{kSmmBase2Protocol, kPcdProtocol, and_op, kSmmAccess2Protocol, and_op,
                                      kPlatformHookProtocol, and_op, end}));

  // And byte for byte as the integrator's documentation lists them.
  const auto body = [](const volume::VolumeSection *section) {
    // A missing section becomes an empty vector, so the comparison fails without a null pointer
    // being read.
    return section == nullptr ? std::vector<uint8_t>{}
                              : std::vector<uint8_t>(section->body.begin(), section->body.end());
  };
  EXPECT_EQ(body(pei.FindSection(EFI_SECTION_PEI_DEPEX)), HexBytes("06 08"));
  // In a stored GUID the first three fields are little-endian and the last eight bytes keep their
  // text order, so 11B34006-D85B-4D0A becomes 06 40 B3 11 5B D8 0A 4D. One push takes 17 bytes,
  // and with END the body has 18.
  EXPECT_EQ(body(dxe.FindSection(EFI_SECTION_DXE_DEPEX)),
            HexBytes("02 06 40 B3 11 5B D8 0A 4D A2 90 D5 A5 71 31 0E F7 08"));
  // Four pushes of 17 bytes, three ANDs and END make 72 bytes.
  EXPECT_EQ(body(dxe.FindSection(EFI_SECTION_SMM_DEPEX)),
            HexBytes("02 B7 BF CC F4 E0 F6 FD 47 9D D4 10 A8 F1 50 C1 91 "
                     "02 06 40 B3 11 5B D8 0A 4D A2 90 D5 A5 71 31 0E F7 03 "
                     "02 74 2B 70 C2 0C 80 31 41 87 46 8F B5 B8 9C E4 AC 03 "
                     "02 7C 8D 58 6B 2E C7 78 4A 88 58 77 E1 DA 8F C7 F7 03 08"));
}

TEST_F(VolumeContentsTest, FilesCarryTheirUserInterfaceNames) {
  EXPECT_EQ(Name(OnlyFile(EFI_FV_FILETYPE_PEIM)), u"PlatformMemDataPei");
  EXPECT_EQ(Name(OnlyFile(EFI_FV_FILETYPE_COMBINED_SMM_DXE)), u"PlatformHookDxe");
  // UTF-16LE with one NUL at the end.
  const volume::VolumeSection *ui =
      OnlyFile(EFI_FV_FILETYPE_COMBINED_SMM_DXE).FindSection(EFI_SECTION_USER_INTERFACE);
  ASSERT_NE(ui, nullptr);
  // The name has 15 characters; with the NUL that is 16 units of two bytes, 32 in all. The next
  // two checks show that the low byte comes first.
  EXPECT_EQ(ui->body.size(), 2 * (std::string("PlatformHookDxe").size() + 1));
  EXPECT_EQ(ui->body[0], 'P');
  EXPECT_EQ(ui->body[1], 0);
}

TEST_F(VolumeContentsTest, Pe32SectionIsTheDriverImage) {
  const volume::VolumeSection *pe32 =
      OnlyFile(EFI_FV_FILETYPE_COMBINED_SMM_DXE).FindSection(EFI_SECTION_PE32);
  ASSERT_NE(pe32, nullptr);
  const std::vector<uint8_t> efi = ReadBytes(sim::kPlatformHookDxeImage);
  // Without this check an empty image file and an empty section would compare as equal.
  ASSERT_FALSE(efi.empty());
  EXPECT_TRUE(std::vector<uint8_t>(pe32->body.begin(), pe32->body.end()) == efi);
}

TEST_F(VolumeContentsTest, FfsFilesAreTheCopiesInTheVolume) {
  const std::pair<uint8_t, const char *> files[] = {
      {EFI_FV_FILETYPE_PEIM, fv_pack::kPlatformMemDataPeiFfs},
      {EFI_FV_FILETYPE_COMBINED_SMM_DXE, fv_pack::kPlatformHookDxeFfs}};
  for (const auto &[type, path] : files) {
    SCOPED_TRACE(path);
    const volume::VolumeFile &file = OnlyFile(type);
    const std::vector<uint8_t> ffs = ReadBytes(path);
    // The range runs from the file's header to its end and leaves out any padding behind it. The
    // .ffs file must therefore match in its header too, including the checksums and the state
    // byte.
    EXPECT_TRUE(ffs == std::vector<uint8_t>(bytes_.begin() + ptrdiff_t(file.offset),
                                            bytes_.begin() + ptrdiff_t(file.offset + file.size)));
  }
}

}  // namespace
