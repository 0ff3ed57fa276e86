// End to end: the chipset component programs both register tables at boot time, the firmware
// passes both lock points, and a resume from S3 brings the registers back through the nodes the
// walker recorded.
#include <map>

#include "firmware/status.h"
#include "sim/formats/pcd_tokens.h"
#include "tests/board_fixture.h"

namespace board_test {
namespace {

class RegisterResumeTest : public BoardTest {
 protected:
  // Every register of the chipset component's map, by where it lies.
  std::map<uint64_t, uint32_t> ChipsetRegisters() {
    std::map<uint64_t, uint32_t> registers;
    for (const sim::RegisterMapping &m : board().register_access().map) {
      registers[sim::PcieAddress(m.at, m.offset)] = board().pci().ConfigRead(m.at, m.offset, 4);
    }
    return registers;
  }
};

TEST_P(RegisterResumeTest, ProgrammedRegistersComeBackThroughTheReplayedNodes) {
  StartHookDxe();
  StartHookDxe(sim::CpuMode::kSmm);
  sim::InstallRegisterAccess(board());
  const std::map<uint64_t, uint32_t> power_on = ChipsetRegisters();

  board().SetPcd(formats::kPlatformConfigToken,
                 0x26);  // both overrides of selector 0 and entry 3 of selector 1
  ASSERT_EQ(CallHookSlot(9, {0, 0, 0}), EFI_SUCCESS);
  ASSERT_EQ(CallHookSlot(9, {0, 1, 0}), EFI_SUCCESS);
  const std::map<uint64_t, uint32_t> programmed = ChipsetRegisters();
  ASSERT_NE(programmed, power_on);
  ReachDxeSmmReadyToLock();
  ReachSmmReadyToLock();
  board().pci().ConfigWrite({0, 8, 0}, 0xA80, 4, 0);  // the sleep loses this and everything else

  const sim::S3ResumeResult resume = ResumeFromS3();
  ASSERT_TRUE(resume.ok()) << resume.error;
  EXPECT_EQ(resume.replayed, 9u + 5u);
  EXPECT_TRUE(resume.skipped.empty());
  EXPECT_EQ(ChipsetRegisters(), programmed);
  // Registers the filter kept the walker from were never written, so they stay as reset left them.
  EXPECT_EQ(board().pci().ConfigRead(sim::kChipsetFilteredFunction, 0x3CC, 4), sim::kChipsetPowerOnValue);
}

INSTANTIATE_ON_BACKENDS(RegisterResumeTest);

}  // namespace
}  // namespace board_test
