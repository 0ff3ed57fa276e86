// The board's SMM is strict: SMM code runs only in SMM (a call or notification of an SMM copy from
// outside SMM stops the board, naming the routine), SMRAM reads all ones from outside SMM, and on
// the image back-end SMM code runs on a stack in SMRAM. Host-built code keeps its locals on the
// host stack, so the SMM stack is the image back-end's alone.
#include "firmware/status.h"
#include "sim/formats/guids.h"
#include "tests/source_line.h"
#include "tests/store_fixture.h"

namespace board_test {
namespace {

class StrictSmmTest : public StoreTest {
 protected:
  // The image back-end names where the routine begins in the sources, from the debug twin.
  std::string CalledOutsideSmm(const char *routine, const char *file, const char *definition) const {
    return std::string("SMM code ") + (OnImage() ? SourceLine(file, definition) + " " : "") + routine +
           " called outside SMM";
  }
};

// Without the dependency expression's order, an SMM copy that starts first creates the shared
// record and arranges the DXE lock notification with its own code, which lies in SMRAM. The
// notification becomes due outside SMM at once, and the board stops there.
TEST_P(StrictSmmTest, SmmCopyLoadedBeforeTheDxeCopyStopsTheBoard) {
  StartHookDxe(sim::CpuMode::kSmm);
  EXPECT_EQ(board().runner().fault(), CalledOutsideSmm("OnDxeSmmReadyToLock", "scriptstore/store_phases.cpp",
                                                       "void EFIAPI OnDxeSmmReadyToLock("));
  EXPECT_NE(board().GetPcd(formats::kScriptRecordToken), 0u) << "the SMM copy made the record";
  // Nothing runs any more, in either mode.
  const size_t calls = board().TotalServiceCalls();
  EXPECT_EQ(CallHookSlot(1, {}, 0, sim::CpuMode::kSmm), sim::ModuleRunner::kStopped);
  EXPECT_EQ(board().TotalServiceCalls(), calls);
}

TEST_P(StrictSmmTest, SmmCodeCalledOutsideSmmStopsTheBoard) {
  StoreCopy dxe, smm;
  if (!StartCopy(sim::CpuMode::kNormal, dxe) || !StartCopy(sim::CpuMode::kSmm, smm)) return;
  EXPECT_EQ(board().runner().fault(), "");
  EXPECT_EQ(board().CallModule(smm.reserve, {kNodeSize}, sim::CpuMode::kNormal), sim::ModuleRunner::kStopped);
  EXPECT_EQ(board().runner().fault(), CalledOutsideSmm("ScriptReserveEntry", "scriptstore/script_reserve.cpp",
                                                       "UINT8 *EFIAPI ScriptReserveEntry("));
}

// The DXE copy's slot 4 does not look where the BAR points (outside SMM nothing changed): pointed
// at the SMM system table, it reads closed SMRAM, all ones, and SMRAM keeps its bytes.
TEST_P(StrictSmmTest, SmramReadsAllOnesOutsideSmm) {
  StartHookDxe();
  const sim::DefaultDevices devices;
  const uint64_t smst = board().smm().smst();
  const std::vector<uint8_t> smram = Bytes(smst, 16);
  board().pci().ConfigWrite({devices.secondary_bus, 0, 0}, 0x10, 4, uint32_t(smst - 0x5400));
  const uint64_t record_a = Scratch(10, 0xEE), record_b = Scratch(7, 0xDD);
  EXPECT_EQ(CallHookSlot(4, {record_a, record_b}), EFI_SUCCESS);
  EXPECT_EQ(Bytes(record_a + 4, 6), std::vector<uint8_t>(6, 0xFF));
  EXPECT_EQ(Bytes(smst, 16), smram);
}

TEST_P(StrictSmmTest, SmmCodeRunsOnAStackInSmram) {
  if (!OnImage()) GTEST_SKIP() << "host-built module code keeps its locals on the host stack";
  StoreCopy dxe, smm;
  if (!StartCopy(sim::CpuMode::kNormal, dxe) || !StartCopy(sim::CpuMode::kSmm, smm)) return;
  AppendMemWrite(dxe, 0x80040040, 1);
  ReachDxeSmmReadyToLock();
  const size_t before_smm = vault().Messages().size();
  for (size_t i = 0; i < before_smm; ++i) EXPECT_FALSE(memory().InSmram(vault().Messages()[i].address, 1));
  ReachSmmReadyToLock();
  ASSERT_NE(AppendMemWrite(smm, 0x80040044, 2), 0u);
  ASSERT_GT(vault().Messages().size(), before_smm);
  for (size_t i = before_smm; i < vault().Messages().size(); ++i)
    EXPECT_TRUE(memory().InSmram(vault().Messages()[i].address, 1)) << "message " << i;
}

INSTANTIATE_ON_BACKENDS(StrictSmmTest);

}  // namespace
}  // namespace board_test
