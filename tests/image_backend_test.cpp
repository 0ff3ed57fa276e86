// What only the image back-end has: the PEI image running in place from read-only flash, pages
// with the sections' permissions, and copies of the DXE image at their own bases and in SMRAM.
// The native back-end runs host-built code in host memory, which has none of these, so this suite
// is instantiated on the image back-end alone.
#if defined(BOARD_HAVE_IMAGE_BACKEND)

#include "sim/backends/image/image_backend.h"
#include "drivercore/driver_tables.h"
#include "firmware/status.h"
#include "hookdxe/hook_protocol.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/port_policy.h"
#include "tests/board_fixture.h"

namespace board_test {
namespace {

class ImageBackendTest : public BoardTest {};

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

TEST_P(ImageBackendTest, PeiImageRunsInPlaceFromFlash) {
  EXPECT_EQ(board().backend().PeiPointerSize(), 4);
  const sim::LoadedModule &pei = board().Load(sim::ModuleKind::kPlatformMemDataPei, sim::CpuMode::kNormal);
  EXPECT_EQ(pei.image_base, sim::kPeFlashBase);
  EXPECT_EQ(pei.pointer_size, 4);
  EXPECT_FALSE(memory().Contains(pei.image_base, 1));  // not in RAM: flash
  EXPECT_EQ(board().pei().RunEntry(pei) & 0xFFFFFFFF, EFI_SUCCESS);
}

// The board calls IA-32 code with cdecl and x86-64 code with ms_abi. On x86-64, slot 10 hands its
// three arguments on in order; on IA-32, the config slot reads only its third and fourth.
TEST_P(ImageBackendTest, CallsUseTheConventionOfTheCopyThatHoldsTheFunction) {
  // Copies: the board's list of modules grows with each load.
  StartHookDxe();
  sim::InstallExternalHook(board(), EFI_SUCCESS);
  EXPECT_EQ(CallHookSlot(10, {0x1111111111111111, 0x2222222222222222, 0x3333333333333333}), EFI_SUCCESS);
  ASSERT_EQ(board().external_hook().calls.size(), 1u);
  EXPECT_EQ(board().external_hook().calls[0],
            (std::array<uint64_t, 3>{0x1111111111111111, 0x2222222222222222, 0x3333333333333333}));

  const sim::LoadedModule pei = board().Load(sim::ModuleKind::kPlatformMemDataPei, sim::CpuMode::kNormal);
  const uint64_t get_config = RequireSymbol(pei, "MemDataGetConfig");
  if (get_config == 0) return;
  const uint64_t config = Scratch(8, 0xEE);
  const uint64_t flag = Scratch(1, 0xEE);
  EXPECT_EQ(
      board().CallModule(get_config, {0xBAD1, 0xBAD2, config, flag}, sim::CpuMode::kNormal) & 0xFFFFFFFF, 0u);
  EXPECT_EQ(Bytes(config, 8), (std::vector<uint8_t>{0x7F, 0x08, 0x01, 0x01, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(Bytes(flag, 1), std::vector<uint8_t>{0x01});
}

// A slot that writes where its caller points, pointed into the image itself: the fault names the
// address and the routine that wrote (with its source line where the images have a debug twin).
TEST_P(ImageBackendTest, WriteIntoThePeiImageIsAFaultNamingTheAddress) {
  const sim::LoadedModule &pei = board().Load(sim::ModuleKind::kPlatformMemDataPei, sim::CpuMode::kNormal);
  const uint64_t get_config = RequireSymbol(pei, "MemDataGetConfig");
  if (get_config == 0) return;
  const uint64_t target = pei.image_base + 0x10;
  const uint64_t flag = Scratch(1);
  EXPECT_DEATH(board().CallModule(get_config, {0, 0, target, flag}, sim::CpuMode::kNormal),
               "write into the image at " + Hex(target) + R"( \(in )" +
                   (OnImage() ? R"(memdatapei/memory_data_slots\.cpp:[0-9]+ )" : "_?") + "MemDataGetConfig");
}

TEST_P(ImageBackendTest, DxeCodeIsNotWritable) {
  const sim::LoadedModule &dxe = StartHookDxe();
  const uint64_t clear = RequireSymbol(dxe, "HookClearRecord");
  if (clear == 0) return;
  EXPECT_DEATH(board().CallModule(clear, {dxe.entry}, sim::CpuMode::kNormal),
               "write at " + Hex(dxe.entry) + R"( \(in )" +
                   (OnImage() ? R"(hookdxe/hook_protocol\.cpp:[0-9]+ )" : "") + "HookClearRecord");
}

TEST_P(ImageBackendTest, TwoDxeCopiesShareTheBoardWithTheirOwnState) {
  const sim::LoadedModule normal = StartHookDxe();
  const sim::LoadedModule smm = StartHookDxe(sim::CpuMode::kSmm);
  EXPECT_NE(normal.image_base, smm.image_base);
  EXPECT_FALSE(memory().InSmram(normal.image_base, normal.image_size));
  EXPECT_TRUE(memory().InSmram(smm.image_base, smm.image_size));
  EXPECT_EQ(memory().TypeOf(normal.image_base), EfiBootServicesCode);
  // Each copy installed its own table, pointing into its own image.
  ASSERT_EQ(board().CountProtocols(formats::kPlatformHookProtocolGuid), 2u);
  EXPECT_EQ(HookSlot(0, 0), board().Symbol(normal, "HookAnswerFalse"));
  EXPECT_EQ(HookSlot(0, 1), board().Symbol(smm, "HookAnswerFalse"));
  const uint64_t tables[] = {RequireSymbol(normal, "DriverTables"), RequireSymbol(smm, "DriverTables")};
  if (tables[0] == 0 || tables[1] == 0) return;
  EXPECT_EQ(Read<uint64_t>(tables[0] + offsetof(FIRMWARE_TABLES, ImageHandle)), normal.image_handle);
  EXPECT_EQ(Read<uint64_t>(tables[1] + offsetof(FIRMWARE_TABLES, ImageHandle)), smm.image_handle);
}

// A device that rewrites memory at the moment module code reads it: the hook runs before the read,
// names the instruction and the width, and what it writes is what the read finds.
TEST_P(ImageBackendTest, ReadHookChangesWhatModuleCodeReads) {
  StartHookDxe();
  const uint64_t record = Scratch(0x1000, formats::kPortSettingUnset);
  const uint64_t setting = record + formats::kPortSettingA;
  auto &image = static_cast<sim::ImageBackend &>(board().backend());
  std::vector<std::pair<uint64_t, int>> reads;
  image.HookReads(setting, 1, [&](uint64_t pc, uint64_t address, int size) {
    reads.push_back({address, size});
    EXPECT_NE(image.RoutineAt(pc), "?");
    Write<uint8_t>(setting, 0x5A);
  });
  EXPECT_EQ(CallHookSlot(formats::kPortPolicySlot, {record}), EFI_SUCCESS);
  image.HookReads(0, 0, nullptr);
  ASSERT_FALSE(reads.empty());
  EXPECT_LE(reads[0].first, setting);
  EXPECT_GT(reads[0].first + uint64_t(reads[0].second), setting);
  // The setting no longer read as unset, so the board default was not put in.
  EXPECT_EQ(Read<uint8_t>(setting), 0x5A);
  EXPECT_NE(Read<uint8_t>(record + formats::kPortSettingA + 1), formats::kPortSettingUnset);
}

// Module code reaching where nothing is mapped, through a plain pointer: the board stops by
// default, naming the access; with the stop off the write is lost and marked, as on the hardware.
TEST_P(ImageBackendTest, AccessWhereNothingIsMappedIsAbsentMemory) {
  StartHookDxe();
  constexpr uint64_t kNowhere = 0xC0000000;
  EXPECT_DEATH(CallHookSlot(3, {kNowhere}), "write at 0xc0000000, where no memory or device answers");
  board().pci().StopAtAbsentMemory(false);
  board().log().Clear();
  EXPECT_EQ(CallHookSlot(3, {kNowhere}), EFI_SUCCESS);
  ASSERT_FALSE(accesses().empty());
  uint64_t bytes = 0;
  for (const sim::Access &access : accesses()) {
    EXPECT_TRUE(access.absent && access.kind == sim::Access::kMemoryWrite) << sim::Describe(access);
    EXPECT_NE(board().backend().RoutineAt(access.pc), "?");
    bytes += access.width;
  }
  EXPECT_EQ(bytes, 10u) << "slot 3 clears ten bytes";
}

INSTANTIATE_TEST_SUITE_P(ImageOnly, ImageBackendTest, ::testing::ValuesIn(::board_test::ImageBackends()),
                         BackendName);

}  // namespace
}  // namespace board_test

#endif  // BOARD_HAVE_IMAGE_BACKEND
