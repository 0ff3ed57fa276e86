// The packager as the build runs it: given good images it writes the three files the build ships;
// given bad input it prints one line that names the input and the fault, exits non-zero and leaves
// no file behind. Each case damages a copy of a built image, or builds a small PE of its own for
// header values no linker of ours produces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cmake/firmware_link.h"
#include "hostlib/hex_text.h"
#include "pecoff/pe_image.h"
#include "sim/backends/build_paths.h"
#include "tests/volume_test_support.h"
#include "tools/fv_pack/fv_pack_paths.h"
#include "volume/te_reader.h"
#include "volume/te_writer.h"

namespace {

using volume_test::Get;
using volume_test::Put;
using volume_test::ReadBytes;
using volume_test::TempFolder;

// The order matters: WritesWhatTheBuildShips pairs these names by index with its list of built
// files.
const char *const kOutputs[] = {"PlatformHookDxe.ffs", "PlatformMemDataPei.ffs", "PlatformModules.fv"};

// Where a PE file's headers lie, read from the file.
struct PeOffsets {
  // Members are initialised in declaration order, and optional and sections are computed from the
  // ones before them, so keep this order. coff is the offset of the four-byte PE signature, not of
  // the COFF header behind it; that is why the optional header starts 24 bytes on (4 + 20) and its
  // size is read at coff + 20. For a default SmallPe this gives coff 0x40, optional 0x58 and
  // sections 0x58 + 224 = 0x138.
  uint32_t coff, optional, sections;
  // The reads rely on an intact image, so offsets are taken from the undamaged bytes and then
  // applied to damaged copies.
  explicit PeOffsets(const std::vector<uint8_t> &file)
      : coff(Get<uint32_t>(file, 0x3C)),
        optional(coff + 24),
        sections(optional + Get<uint16_t>(file, coff + 20)) {}
  uint32_t Section(int index) const { return sections + 40 * index; }
  // Valid for PE32 only: the directories of a PE32+ optional header start at 112 rather than 96,
  // so this must not be used on the DXE image. Index 5 is the base relocation directory.
  uint32_t Pe32Directory(int index) const { return optional + 96 + 8 * index; }
};

// A small IA-32 PE32 that runs in place: one .text section at file offset = RVA whose first bytes
// are a HIGHLOW relocation's target and whose last 12 hold the relocation block.
struct SmallPe {
  uint32_t new_header_offset = 0x40;
  uint32_t section_alignment = 32;
  uint16_t subsystem = 11;
  uint32_t size_of_image = 0;  // 0: the end of the section, rounded up to the section alignment

  std::vector<uint8_t> Build() const {
    const uint32_t section_table = new_header_offset + 24 + 224;
    const uint32_t text =
        (section_table + 40 + section_alignment - 1) / section_alignment * section_alignment;
    const uint32_t text_size = 0x20;
    std::vector<uint8_t> file(text + text_size, 0);
    Put<uint16_t>(file, 0, 0x5A4D);
    Put<uint32_t>(file, 0x3C, new_header_offset);
    const uint32_t coff = new_header_offset, optional = coff + 24;
    Put<uint32_t>(file, coff, 0x4550);
    Put<uint16_t>(file, coff + 4, 0x014C);
    Put<uint16_t>(file, coff + 6, 1);
    Put<uint16_t>(file, coff + 20, 224);
    Put<uint16_t>(file, coff + 22, 0x0102);
    Put<uint16_t>(file, optional, 0x010B);
    Put<uint32_t>(file, optional + 16, text);  // entry
    Put<uint32_t>(file, optional + 20, text);  // base of code
    Put<uint32_t>(file, optional + 28, 0x400000);
    Put<uint32_t>(file, optional + 32, section_alignment);
    Put<uint32_t>(file, optional + 36, section_alignment);
    Put<uint32_t>(file, optional + 56,
                  size_of_image != 0
                      ? size_of_image
                      : (text + text_size + section_alignment - 1) / section_alignment * section_alignment);
    Put<uint32_t>(file, optional + 60, text);
    Put<uint16_t>(file, optional + 68, subsystem);
    Put<uint32_t>(file, optional + 92, 16);
    Put<uint32_t>(file, optional + 96 + 5 * 8, text + text_size - 12);
    Put<uint32_t>(file, optional + 96 + 5 * 8 + 4, 12);
    std::memcpy(file.data() + section_table, ".text", 5);
    Put<uint32_t>(file, section_table + 8, text_size);
    Put<uint32_t>(file, section_table + 12, text);
    Put<uint32_t>(file, section_table + 16, text_size);
    Put<uint32_t>(file, section_table + 20, text);
    Put<uint32_t>(file, section_table + 36, 0x60000020);
    Put<uint32_t>(file, text, 0x400000 + text);  // the address the relocation fixes
    Put<uint32_t>(file, text + text_size - 12, text);
    Put<uint32_t>(file, text + text_size - 8, 12);
    Put<uint16_t>(file, text + text_size - 4, 0x3000);
    return file;
  }
};

// Holds the built images as unchanging originals and a pair of folders for tests that run the
// packager through Pack.
class FvPackTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on to read header
  // offsets from an empty image.
  void SetUp() override {
    ASSERT_TRUE(inputs_.ok() && outputs_.ok());
    ASSERT_FALSE(dxe_.empty());
    ASSERT_FALSE(pei_.empty());
  }

  // Runs the tool on the two input paths but does not create them: a test must write both files
  // first. The extra words go after the standard options.
  volume_test::CommandResult Pack(const std::vector<std::string> &extra = {}) {
    std::vector<std::string> words = {fv_pack::kTool, "--dxe",        dxe_path_,      "--pei",
                                      pei_path_,      "--output-dir", outputs_.path()};
    words.insert(words.end(), extra.begin(), extra.end());
    return volume_test::Run(words);
  }

  const std::vector<uint8_t> dxe_ = ReadBytes(sim::kPlatformHookDxeImage);
  const std::vector<uint8_t> pei_ = ReadBytes(sim::kPlatformMemDataPeiImage);
  TempFolder inputs_, outputs_;
  // Built from inputs_, so both paths must stay declared after the folders.
  const std::string dxe_path_ = inputs_ / "PlatformHookDxe.efi";
  const std::string pei_path_ = inputs_ / "PlatformMemDataPei.efi";
};

TEST_F(FvPackTest, WritesWhatTheBuildShips) {
  volume_test::WriteBytes(dxe_path_, dxe_);
  volume_test::WriteBytes(pei_path_, pei_);
  const volume_test::CommandResult result = Pack();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(outputs_.Entries().size(), 3u) << "no temporary file is left";
  const char *const built[] = {fv_pack::kPlatformHookDxeFfs, fv_pack::kPlatformMemDataPeiFfs,
                               fv_pack::kPlatformModulesFv};
  // The trace names the file at fault, since EXPECT_TRUE on the comparison does not print the
  // bytes.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kOutputs[i]);
    EXPECT_TRUE(ReadBytes(outputs_ / kOutputs[i]) == ReadBytes(built[i]));
  }
}

// Another flash address moves the TE's base with it, and only the PEI file changes; a volume may
// end at 4 GiB exactly (one byte more is refused below).
TEST_F(FvPackTest, AnotherBaseRebasesTheTe) {
  volume_test::WriteBytes(dxe_path_, dxe_);
  volume_test::WriteBytes(pei_path_, pei_);
  const struct { uint64_t base, size; } placements[] = {{0xFFE00000, 0x20000}, {0xFFFF0000, 0x10000}};
  for (const auto &placement : placements) {
    SCOPED_TRACE(hostlib::Hex(placement.base));
    const volume_test::CommandResult result =
        Pack({"--base", hostlib::Hex(placement.base), "--size", hostlib::Hex(placement.size)});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::vector<uint8_t> bytes = ReadBytes(outputs_ / "PlatformModules.fv");
    EXPECT_EQ(bytes.size(), placement.size);
    const hostlib::Result<volume_test::PeimTe> te = volume_test::FindPeimTe(bytes);
    ASSERT_TRUE(te.ok()) << te.error();
    EXPECT_EQ(te.value().header.ImageBase,
              volume::TeRvaZeroAddress(placement.base + te.value().header_offset, te.value().header));
    EXPECT_TRUE(ReadBytes(outputs_ / "PlatformHookDxe.ffs") == ReadBytes(fv_pack::kPlatformHookDxeFfs));
    EXPECT_FALSE(ReadBytes(outputs_ / "PlatformMemDataPei.ffs") ==
                 ReadBytes(fv_pack::kPlatformMemDataPeiFfs));
  }
}

// The outputs are ordinary build products: a new file's mode as the umask leaves it, not the
// owner-only mode of the temporary files they are written through.
TEST_F(FvPackTest, OutputsGetTheModeOfANewFile) {
  volume_test::WriteBytes(dxe_path_, dxe_);
  volume_test::WriteBytes(pei_path_, pei_);
  for (const mode_t mask : {mode_t(022), mode_t(002), mode_t(027), mode_t(0)}) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", unsigned(mask));
    SCOPED_TRACE(std::string("umask ") + octal);
    const mode_t before = umask(mask);
    const volume_test::CommandResult result = Pack();
    umask(before);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    for (const char *name : kOutputs) {
      SCOPED_TRACE(name);
      struct stat status {};
      ASSERT_EQ(stat((outputs_ / name).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
    }
  }
}

// The same sources give the same bytes: both images linked again as the build links them (the
// DXE image's DOS header rewritten after the link, the PEI image's left, as it runs in place), at
// least a second later, come out byte for byte as built, and so do the three files packed from
// them. The images carry the configured time stamp and no debug directory.
TEST_F(FvPackTest, LinkingAgainGivesTheSameBytes) {
  std::this_thread::sleep_for(std::chrono::seconds(1));  // a stamp from the clock would differ now
  const struct {
    const char *name, *built;
    std::string relinked;
    bool bare_dos_header;
  } images[] = {{"PlatformHookDxe", sim::kPlatformHookDxeImage, dxe_path_, true},
                {"PlatformMemDataPei", sim::kPlatformMemDataPeiImage, pei_path_, false}};
  for (const auto &image : images) {
    SCOPED_TRACE(image.name);
    const std::string arguments = std::string(firmware_link::kObjectsFolder) + "/" + image.name + "/link.rsp";
    const volume_test::CommandResult link =
        volume_test::Run({firmware_link::kLinker, "@" + arguments, "/out:" + image.relinked});
    ASSERT_EQ(link.exit_status, 0) << link.out << link.err;
    if (image.bare_dos_header) {
      const volume_test::CommandResult rewrite =
          volume_test::Run({firmware_link::kBareDosHeaderTool, image.relinked});
      ASSERT_EQ(rewrite.exit_status, 0) << rewrite.out << rewrite.err;
    }
    const std::vector<uint8_t> bytes = ReadBytes(image.relinked);
    if (image.bare_dos_header) EXPECT_EQ(Get<uint32_t>(bytes, 0x3C), 64u) << "the PE header's offset";
    EXPECT_TRUE(bytes == ReadBytes(image.built));
    EXPECT_EQ(Get<uint32_t>(bytes, PeOffsets(bytes).coff + 8), firmware_link::kTimeStamp);
    const hostlib::Result<pecoff::PeImage> parsed = pecoff::ParsePe(bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.value().debug_directory.size, 0u);
  }
  const volume_test::CommandResult result = Pack();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const char *const built[] = {fv_pack::kPlatformHookDxeFfs, fv_pack::kPlatformMemDataPeiFfs,
                               fv_pack::kPlatformModulesFv};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kOutputs[i]);
    EXPECT_TRUE(ReadBytes(outputs_ / kOutputs[i]) == ReadBytes(built[i]));
  }
}

// What a case hands the packager: the two images, or no DXE file, or a folder in the PEI file's place.
struct Inputs {
  std::vector<uint8_t> dxe, pei;
  // Either flag overrides the bytes above: a missing DXE file is never written, and a folder takes
  // the PEI file's place whatever pei holds.
  bool dxe_missing = false, pei_is_folder = false;
};

// One row of the refusal table. A null message marks a control that must succeed, and names is
// then not looked at; otherwise both strings must occur somewhere in the error output.
struct BadInput {
  const char *name;
  std::function<void(Inputs &)> damage;
  std::vector<std::string> options;
  const char *names;    // what the line must name
  const char *message;  // the fault it must state
};

TEST_F(FvPackTest, RefusesBadInputLeavingNothingBehind) {
  const PeOffsets pe(pei_);
  const auto small = [](SmallPe shape) { return [shape](Inputs &in) { in.pei = shape.Build(); }; };
  const auto as_built = [](Inputs &) {};
  const BadInput cases[] = {
      {"control: a small PE that runs in place", small({}), {}, nullptr, nullptr},
      {"missing input",
       [](Inputs &in) { in.dxe_missing = true; },
       {},
       "PlatformHookDxe.efi",
       "cannot read: No such file or directory"},
      {"unreadable input",
       [](Inputs &in) { in.pei_is_folder = true; },
       {},
       "PlatformMemDataPei.efi",
       "cannot read: Is a directory"},
      {"no MZ signature",
       [](Inputs &in) { in.pei[0] = 0; },
       {},
       "PlatformMemDataPei.efi",
       "not a PE image: no DOS header"},
      {"no PE signature",
       [&](Inputs &in) { in.pei[pe.coff] = 0; },
       {},
       "PlatformMemDataPei.efi",
       "not a PE image: no PE header"},
      {"headers past the end",
       [](Inputs &in) { in.pei.resize(0x100); },
       {},
       "PlatformMemDataPei.efi",
       "headers larger than the file"},
      {"DXE driver built for IA-32",
       [&](Inputs &in) { in.dxe = pei_; },
       {},
       "PlatformHookDxe.efi",
       "the DXE driver must be an x86-64 PE32+ image"},
      {"PEI module built for x86-64",
       [&](Inputs &in) { in.pei = dxe_; },
       {},
       "PlatformMemDataPei.efi",
       "the PEI module must be an IA-32 PE32 image"},
      {"section away from its RVA",
       [&](Inputs &in) {
         Put<uint32_t>(in.pei, pe.Section(0) + 20, Get<uint32_t>(in.pei, pe.Section(0) + 20) - 0x20);
       },
       {},
       "PlatformMemDataPei.efi",
       "the image cannot run in place"},
      {"zero-filled data",
       [&](Inputs &in) {
         Put<uint32_t>(in.pei, pe.Section(0) + 16, Get<uint32_t>(in.pei, pe.Section(0) + 8) - 4);
       },
       {},
       "PlatformMemDataPei.efi",
       "zero-filled data cannot live in flash"},
      {"no base relocations",
       [&](Inputs &in) { Put<uint32_t>(in.pei, pe.Pe32Directory(5) + 4, 0); },
       {},
       "PlatformMemDataPei.efi",
       "no base relocations"},
      {"a DIR64 relocation",
       [&](Inputs &in) {
         const uint32_t entry = Get<uint32_t>(in.pei, pe.Pe32Directory(5)) + 8;
         Put<uint16_t>(in.pei, entry, uint16_t((Get<uint16_t>(in.pei, entry) & 0x0FFF) | 0xA000));
       },
       {},
       "PlatformMemDataPei.efi",
       "unsupported base relocation type 10"},
      {"relocation block past its directory",
       [&](Inputs &in) {
         const uint32_t block = Get<uint32_t>(in.pei, pe.Pe32Directory(5));
         Put<uint32_t>(in.pei, block + 4, Get<uint32_t>(in.pei, pe.Pe32Directory(5) + 4) + 8);
       },
       {},
       "PlatformMemDataPei.efi",
       "malformed base relocation block"},
      {"StrippedSize over 65535",
       small({.new_header_offset = 0x10000}),
       {},
       "PlatformMemDataPei.efi",
       "does not fit the TE header's 16-bit StrippedSize"},
      {"subsystem over 255",
       small({.subsystem = 0x100}),
       {},
       "PlatformMemDataPei.efi",
       "subsystem 256 does not fit the TE header's 8-bit field"},
      {"section alignment over 64 KiB",
       small({.section_alignment = 0x20000}),
       {},
       "PlatformMemDataPei.efi",
       "section alignment 131072 exceeds the 64 KiB"},
      {"images larger than the volume",
       as_built,
       {"--size", "0x1000"},
       "PlatformHookDxe.efi",
       "the volume's 4096 bytes cannot hold a file of"},
      {"base not a multiple of 4 KiB",
       as_built,
       {"--base", "0xFFF00100"},
       "volume",
       "base 0xFFF00100 is not a multiple of 4 KiB"},
      {"size not a multiple of 4 KiB",
       as_built,
       {"--size", "0x10800"},
       "volume",
       "size 0x10800 is not a multiple of 4 KiB"},
      {"base off the volume's alignment",
       small({.section_alignment = 0x10000}),
       {"--base", "0xFFF01000"},
       "PlatformMemDataPei.efi",
       "base 0xFFF01000 is not aligned to the 65536-byte alignment"},
      {"volume past 4 GiB", as_built, {"--base", "0xFFFF8000"}, "volume", "run past 4 GiB"},
      {"volume one byte past 4 GiB",
       as_built,
       {"--base", "0xFFFF0000", "--size", "0x10001"},
       "volume",
       "base 0xFFFF0000 and size 0x10001 run past 4 GiB"},
      {"SizeOfImage far past the file",
       [&](Inputs &in) { Put<uint32_t>(in.pei, pe.optional + 56, 0xF6FF03C0); },
       {},
       "PlatformMemDataPei.efi",
       "SizeOfImage 0xF6FF03C0 exceeds the 16 MiB"},
      {"control: SizeOfImage of 16 MiB", small({.size_of_image = 0x1000000}), {}, nullptr, nullptr},
      {"SizeOfImage over 16 MiB",
       small({.size_of_image = 0x1000020}),
       {},
       "PlatformMemDataPei.efi",
       "SizeOfImage 0x1000020 exceeds the 16 MiB"},
      {"SizeOfImage below the headers",
       [&](Inputs &in) {
         Put<uint32_t>(in.pei, pe.optional + 56, Get<uint32_t>(in.pei, pe.optional + 60) - 1);
       },
       {},
       "PlatformMemDataPei.efi",
       "is smaller than the headers'"},
      {"SizeOfImage below the sections' end",
       [&](Inputs &in) {
         Put<uint32_t>(in.pei, pe.optional + 56, Get<uint32_t>(in.pei, pe.Section(0) + 12));
       },
       {},
       "PlatformMemDataPei.efi",
       "lies outside the image: it ends at"},
      {"section too large for 24 bits",
       [](Inputs &in) { in.dxe.resize(in.dxe.size() + 0x1000000, 0); },
       {},
       "PlatformHookDxe.efi",
       "bytes is too large for a 24-bit size"},
      {"base that is no number", as_built, {"--base", "top"}, "--base top", "not a number"},
  };
  for (const BadInput &c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder inputs, outputs;
    Inputs in{dxe_, pei_};
    c.damage(in);
    if (!in.dxe_missing) volume_test::WriteBytes(inputs / "PlatformHookDxe.efi", in.dxe);
    if (in.pei_is_folder) {
      std::filesystem::create_directory(inputs / "PlatformMemDataPei.efi");
    } else {
      volume_test::WriteBytes(inputs / "PlatformMemDataPei.efi", in.pei);
    }
    std::vector<std::string> words = {fv_pack::kTool,
                                      "--dxe",
                                      inputs / "PlatformHookDxe.efi",
                                      "--pei",
                                      inputs / "PlatformMemDataPei.efi",
                                      "--output-dir",
                                      outputs.path()};
    words.insert(words.end(), c.options.begin(), c.options.end());
    const volume_test::CommandResult result = volume_test::Run(words);
    if (c.message == nullptr) {
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(outputs.Entries().size(), 3u);
      continue;
    }
    EXPECT_NE(result.exit_status, 0);
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
    EXPECT_NE(result.err.find(c.names), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_TRUE(outputs.Entries().empty()) << "a file was left behind";
  }
}

// Header values the PE reader never passes on (it takes at most 96 sections) are still refused by
// the TE writer, which other callers may hand any parsed image.
TEST(TeWriterTest, RefusesMoreSectionsThanTheTeHeaderCounts) {
  pecoff::PeImage image{};
  image.sections.resize(256);
  const hostlib::Result<volume::TeLayout> layout = volume::PlanTeImage(image);
  ASSERT_FALSE(layout.ok());
  EXPECT_EQ(layout.error(), "256 sections do not fit the TE header's 8-bit count");
}

}  // namespace
