// What only the image back-end has: the PEI image running in place from read-only flash, pages
// with the sections' permissions, and copies of the DXE image at their own bases and in SMRAM.
// The native back-end runs host-built code in host memory, which has none of these, so this suite
// is instantiated on the image back-end alone.
#if defined(BOARD_HAVE_IMAGE_BACKEND)

#include "firmware/status.h"
#include "hookdxe/driver_tables.h"
#include "hookdxe/hook_protocol.h"
#include "sim/image/image_backend.h"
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
  EXPECT_EQ(pei.image_base, sim::kFlashBase);
  EXPECT_EQ(pei.pointer_size, 4);
  EXPECT_FALSE(memory().Contains(pei.image_base, 1));  // not in RAM: flash
  EXPECT_EQ(board().pei().RunEntry(pei) & 0xFFFFFFFF, EFI_SUCCESS);
}

// The board calls IA-32 code with cdecl and x86-64 code with ms_abi; each copy's memcpy proves
// that its three arguments arrived in order.
TEST_P(ImageBackendTest, CallsUseTheConventionOfTheCopyThatHoldsTheFunction) {
  // Copies: the board's list of modules grows with each load.
  const sim::LoadedModule dxe = StartHookDxe();
  const sim::LoadedModule pei = board().Load(sim::ModuleKind::kPlatformMemDataPei, sim::CpuMode::kNormal);
  for (const sim::LoadedModule *module : {&dxe, &pei}) {
    SCOPED_TRACE(module->pointer_size == 8 ? "x86-64" : "IA-32");
    const uint64_t copy = RequireSymbol(*module, "memcpy");
    if (copy == 0) return;
    const uint64_t from = Scratch(16, 0x3C);
    const uint64_t to = Scratch(16, 0x00);
    const uint64_t result = board().CallModule(copy, {to, from, 5}, sim::CpuMode::kNormal);
    EXPECT_EQ(result & (module->pointer_size == 8 ? ~0ull : 0xFFFFFFFFull), to);  // memcpy answers its target
    std::vector<uint8_t> expected(16, 0x00);
    std::fill_n(expected.begin(), 5, 0x3C);
    EXPECT_EQ(Bytes(to, 16), expected);
  }
}

TEST_P(ImageBackendTest, WriteIntoThePeiImageIsAFaultNamingTheAddress) {
  const sim::LoadedModule &pei = board().Load(sim::ModuleKind::kPlatformMemDataPei, sim::CpuMode::kNormal);
  const uint64_t fill = RequireSymbol(pei, "memset");
  if (fill == 0) return;
  const uint64_t target = pei.image_base + 0x10;
  EXPECT_DEATH(board().CallModule(fill, {target, 0, 4}, sim::CpuMode::kNormal),
               "write into the image at " + Hex(target));
}

TEST_P(ImageBackendTest, DxeCodeIsNotWritable) {
  const sim::LoadedModule &dxe = StartHookDxe();
  const uint64_t fill = RequireSymbol(dxe, "memset");
  if (fill == 0) return;
  EXPECT_DEATH(board().CallModule(fill, {dxe.entry, 0, 1}, sim::CpuMode::kNormal), "write at " + Hex(dxe.entry));
}

TEST_P(ImageBackendTest, TwoDxeCopiesShareTheBoardWithTheirOwnState) {
  const sim::LoadedModule normal = StartHookDxe();
  const sim::LoadedModule smm = StartHookDxe(sim::CpuMode::kSmm);
  EXPECT_NE(normal.image_base, smm.image_base);
  EXPECT_FALSE(memory().InSmram(normal.image_base, normal.image_size));
  EXPECT_TRUE(memory().InSmram(smm.image_base, smm.image_size));
  EXPECT_EQ(memory().TypeOf(normal.image_base), sim::kBootServicesCode);
  // Each copy installed its own table, pointing into its own image.
  ASSERT_EQ(board().CountProtocols(kPlatformHookProtocolGuid), 2u);
  EXPECT_EQ(HookSlot(0, 0), board().Symbol(normal, "HookAnswerFalse"));
  EXPECT_EQ(HookSlot(0, 1), board().Symbol(smm, "HookAnswerFalse"));
  const uint64_t tables[] = {RequireSymbol(normal, "DriverTables"), RequireSymbol(smm, "DriverTables")};
  if (tables[0] == 0 || tables[1] == 0) return;
  EXPECT_EQ(Read<uint64_t>(tables[0] + offsetof(FIRMWARE_TABLES, ImageHandle)), normal.image_handle);
  EXPECT_EQ(Read<uint64_t>(tables[1] + offsetof(FIRMWARE_TABLES, ImageHandle)), smm.image_handle);
}

INSTANTIATE_TEST_SUITE_P(ImageOnly, ImageBackendTest, ::testing::Values(BackendKind::kImage), BackendName);

}  // namespace
}  // namespace board_test

#endif  // BOARD_HAVE_IMAGE_BACKEND
