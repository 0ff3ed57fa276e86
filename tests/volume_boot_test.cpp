// The board boots from PlatformModules.fv mapped in flash at 0xFFF00000, as a platform does: the
// PEI core runs the TE in place, the DXE and SMM dispatchers copy the PE32 section into boot memory
// and SMRAM, and the order comes from each file's depex, not from the order the board lists them.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "firmware/ffs_file.h"
#include "firmware/smm_access.h"
#include "firmware/status.h"
#include "hostlib/file_bytes.h"
#include "hostlib/hex_text.h"
#include "sim/backends/build_paths.h"
#include "sim/formats/guids.h"
#include "sim/services/driver_dispatcher.h"
#include "sim/services/pei_dispatcher.h"
#include "tests/board_fixture.h"
#include "volume/depex.h"
#include "volume/ffs_builder.h"
#include "volume/module_package.h"
#include "volume/te_reader.h"
#include "volume/user_interface.h"
#include "volume/volume_builder.h"

namespace board_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint64_t kVolumeBase = volume::kDefaultVolumeBase;
constexpr char kDxeEntry[] = "PlatformHookDxe (DXE)";
constexpr char kSmmEntry[] = "PlatformHookDxe (SMM)";

std::vector<uint8_t> FileBytes(const char *path) {
  auto bytes = hostlib::ReadFileBytes(path);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return bytes.ok() ? std::move(*bytes) : std::vector<uint8_t>{};
}

std::vector<std::string> StartedNames(const sim::Dispatch &dispatch) {
  std::vector<std::string> names;
  for (const sim::DispatchedModule &started : dispatch.started) names.push_back(started.name);
  return names;
}

class VolumeBootTest : public BoardTest {
 protected:
  // Maps volume bytes of the test's own at the volume's flash address.
  void MapVolume(std::vector<uint8_t> bytes) {
    const auto mapped = board().flash().Map(kVolumeBase, std::move(bytes));
    ASSERT_TRUE(mapped.ok()) << mapped.error();
  }
  std::vector<uint8_t> FlashBytes() { return board().flash().PartAt(kVolumeBase)->bytes; }

  // Where the PEI file's TE header lies in flash, and the header.
  std::pair<uint64_t, EFI_TE_IMAGE_HEADER> TeInFlash() {
    const auto read = sim::ReadFlashVolume(board().flash(), kVolumeBase);
    EXPECT_TRUE(read.ok()) << read.error();
    if (!read.ok()) return {};
    const volume::VolumeSection *te =
        read->FilesOfType(EFI_FV_FILETYPE_PEIM).at(0)->FindSection(EFI_SECTION_TE);
    const auto view = volume::ReadTeImage(te->body);
    EXPECT_TRUE(view.ok()) << view.error();
    return {kVolumeBase + te->body_offset, view->header};
  }

  // The volume's drivers in the board's default order, or with the SMM entry listed first.
  std::vector<sim::DriverEntry> Drivers(bool smm_first) {
    auto entries = sim::VolumeDrivers(board().flash(), kVolumeBase);
    EXPECT_TRUE(entries.ok()) << entries.error();
    if (!entries.ok()) return {};
    if (smm_first) std::reverse(entries->begin(), entries->end());
    return *entries;
  }
};

TEST_P(VolumeBootTest, PeiRunsTheTeWhereItLiesInFlash) {
  MapPlatformVolume();
  const std::vector<uint8_t> before = FlashBytes();
  const sim::LoadedModule &module = StartMemDataPei();
  EXPECT_EQ(entry_status() & 0xFFFFFFFF, EFI_SUCCESS);
  ASSERT_TRUE(board().pei().LocatePpi(formats::kMemoryDataPpiGuid).has_value());
  CallMemDataSlot(0, {});
  EXPECT_EQ(FlashBytes(), before) << "the PEI core or the module wrote to flash";
  if (!OnImage()) return;  // the host build stands in for the TE

  const auto [header_address, header] = TeInFlash();
  EXPECT_EQ(module.image_base, header.ImageBase);
  EXPECT_EQ(module.image_base, volume::TeRvaZeroAddress(header_address, header));
  EXPECT_EQ(module.entry,
            header_address + sizeof(EFI_TE_IMAGE_HEADER) + header.AddressOfEntryPoint - header.StrippedSize);
  EXPECT_FALSE(memory().Contains(module.entry, 1));  // no copy in RAM
}

TEST_P(VolumeBootTest, PeiRefusesATeRebasedForAnotherPlace) {
  // Packed for flash 1 MiB lower, mapped at 0xFFF00000: the TE's ImageBase names the other place.
  volume::ModuleImages images{"PlatformHookDxe.efi", "PlatformMemDataPei.efi",
                              FileBytes(sim::kPlatformHookDxeImage),
                              FileBytes(sim::kPlatformMemDataPeiImage)};
  const auto packed = volume::PackModules(images, kVolumeBase - 0x100000, volume::kDefaultVolumeSize);
  ASSERT_TRUE(packed.ok()) << packed.error();
  MapVolume(packed->volume);
  const auto [header_address, header] = TeInFlash();

  const auto dispatch = sim::DispatchPeims(board().boot_parts(), kVolumeBase);
  ASSERT_FALSE(dispatch.ok());
  EXPECT_EQ(dispatch.error(),
            "PlatformMemDataPei: its TE image is rebased for ImageBase " + hostlib::Hex(header.ImageBase) +
                ", but where it lies in flash (header at " + hostlib::Hex(header_address) +
                ") it runs only with " + hostlib::Hex(volume::TeRvaZeroAddress(header_address, header)) +
                "; rebase it for this place");
  EXPECT_TRUE(board().Modules().empty());
}

// A board variant whose PCD protocol comes from a component listed after the driver: the driver
// waits for it, in both dispatchers, and starts once it is there.
TEST_P(VolumeBootTest, DriverWaitsForALatePcdProtocol) {
  MapPlatformVolume();
  board().RemoveProtocol(formats::kPcdProtocolGuid);
  std::vector<sim::DriverEntry> entries = Drivers(false);
  {
    const auto dispatch = sim::DispatchDrivers(board().boot_parts(), kVolumeBase, entries);
    ASSERT_TRUE(dispatch.ok()) << dispatch.error();
    EXPECT_TRUE(dispatch->started.empty());
    EXPECT_THAT(dispatch->never_started, ElementsAre(kDxeEntry, kSmmEntry));
    EXPECT_TRUE(board().Modules().empty());
  }
  entries.push_back({"PcdDxe", {}, sim::CpuMode::kNormal, [this] {
                       board().InstallProtocol(board().NewHandle(), formats::kPcdProtocolGuid,
                                               board().pcd_protocol());
                     }});
  const auto dispatch = sim::DispatchDrivers(board().boot_parts(), kVolumeBase, entries);
  ASSERT_TRUE(dispatch.ok()) << dispatch.error();
  EXPECT_THAT(StartedNames(*dispatch), ElementsAre("PcdDxe", kDxeEntry, kSmmEntry));
  EXPECT_THAT(dispatch->started[0].waiting, ElementsAre(kDxeEntry, kSmmEntry));
  EXPECT_TRUE(dispatch->never_started.empty());
  for (const sim::DispatchedModule &started : dispatch->started) EXPECT_EQ(started.status, EFI_SUCCESS);
}

struct DriverOrderCase {
  const char *name;
  bool smm_first;          // the board lists the SMM entry before the DXE entry
  bool remove_smm_access;  // EFI_SMM_ACCESS2_PROTOCOL taken away before dispatch
  std::vector<std::string> started, waiting_at_first_start, never_started;
};

TEST_P(VolumeBootTest, SmmCopyStartsAfterTheDxeCopyWhateverTheListedOrder) {
  const DriverOrderCase cases[] = {
      {"DXE listed first", false, false, {kDxeEntry, kSmmEntry}, {}, {}},
      {"SMM listed first", true, false, {kDxeEntry, kSmmEntry}, {kSmmEntry}, {}},
      {"no SMM_ACCESS2", false, true, {kDxeEntry}, {}, {kSmmEntry}},
  };
  for (const DriverOrderCase &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    MapPlatformVolume();
    if (c.remove_smm_access) board().RemoveProtocol(formats::kSmmAccess2ProtocolGuid);
    const auto dispatch = sim::DispatchDrivers(board().boot_parts(), kVolumeBase, Drivers(c.smm_first));
    ASSERT_TRUE(dispatch.ok()) << dispatch.error();
    EXPECT_EQ(StartedNames(*dispatch), c.started);
    EXPECT_EQ(dispatch->never_started, c.never_started);
    ASSERT_FALSE(dispatch->started.empty());
    EXPECT_EQ(dispatch->started[0].waiting, c.waiting_at_first_start);
    for (const sim::DispatchedModule &started : dispatch->started) {
      EXPECT_EQ(started.status, EFI_SUCCESS);
      EXPECT_EQ(started.module->mode, started.mode);
      if (!OnImage()) continue;  // host builds live in host memory
      const bool in_smram = memory().InSmram(started.module->image_base, started.module->image_size);
      EXPECT_EQ(in_smram, started.mode == sim::CpuMode::kSmm);
    }
  }
}

struct RefusedDepexCase {
  const char *name;
  std::vector<uint8_t> dxe_depex;
  const char *message;
};

// A driver file of ours whose DXE depex orders instead of saying what it needs: the dispatcher
// refuses it, naming the file and the opcode, and starts nothing.
TEST_P(VolumeBootTest, DispatcherRefusesOrderingOpcodes) {
  std::vector<uint8_t> before = {EFI_DEP_BEFORE};
  before.insert(before.end(), 16, 0x11);
  before.push_back(EFI_DEP_END);
  const RefusedDepexCase cases[] = {
      {"BEFORE", before, "BEFORE is not supported"},
      {"AFTER", {EFI_DEP_AFTER}, "AFTER is not supported"},
      {"SOR", {EFI_DEP_SOR, EFI_DEP_TRUE, EFI_DEP_END}, "SOR is not supported"},
  };
  const std::vector<uint8_t> pe32 = FileBytes(sim::kPlatformHookDxeImage);
  const std::vector<uint8_t> true_depex = {EFI_DEP_TRUE, EFI_DEP_END};
  for (const RefusedDepexCase &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    volume::FfsFileContents contents{
        volume::kPlatformHookDxeFileGuid, EFI_FV_FILETYPE_COMBINED_SMM_DXE, 0, {}};
    for (const auto &[type, body] : std::vector<std::pair<uint8_t, std::vector<uint8_t>>>{
             {EFI_SECTION_DXE_DEPEX, c.dxe_depex},
             {EFI_SECTION_SMM_DEPEX, true_depex},
             {EFI_SECTION_PE32, pe32},
             {EFI_SECTION_USER_INTERFACE, volume::EncodeUserInterface(u"PlatformHookDxe")}}) {
      auto section = volume::BuildSection(type, body);
      ASSERT_TRUE(section.ok()) << section.error();
      contents.sections.push_back(*section);
    }
    auto file = volume::BuildFfsFile(contents);
    ASSERT_TRUE(file.ok()) << file.error();
    auto builder = volume::VolumeBuilder::Create(kVolumeBase, volume::kDefaultVolumeSize);
    ASSERT_TRUE(builder.ok()) << builder.error();
    ASSERT_TRUE(builder->Add(*file, 1).ok());
    MapVolume(builder->Finish());

    const auto dispatch = sim::DispatchVolumeDrivers(board().boot_parts(), kVolumeBase);
    ASSERT_FALSE(dispatch.ok());
    EXPECT_THAT(dispatch.error(), HasSubstr("PlatformHookDxe: "));
    EXPECT_THAT(dispatch.error(), HasSubstr(c.message));
    EXPECT_TRUE(board().Modules().empty());
  }
}

INSTANTIATE_ON_BACKENDS(VolumeBootTest);

}  // namespace
}  // namespace board_test
