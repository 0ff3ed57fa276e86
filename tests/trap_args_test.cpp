// How the image back-end reads a service's arguments at a trap, for both firmware conventions:
// the board's services see the same values whichever convention the caller used. The IA-32 case
// has no caller among the modules yet, so the caller's frame is built here by hand.
#if defined(BOARD_HAVE_IMAGE_BACKEND)

#include <gtest/gtest.h>

#include <tuple>

#include "sim/backends/image/trap_args.h"

namespace {

constexpr uint64_t kStack = 0x200000;
constexpr uint64_t kSp = kStack + 0x800;

class TrapArgsTest : public ::testing::Test {
 protected:
  void Open(bool x64) {
    ASSERT_EQ(uc_open(UC_ARCH_X86, x64 ? UC_MODE_64 : UC_MODE_32, &uc_), UC_ERR_OK);
    ASSERT_EQ(uc_mem_map(uc_, kStack, 0x1000, UC_PROT_READ | UC_PROT_WRITE), UC_ERR_OK);
  }
  void TearDown() override {
    if (uc_ != nullptr) uc_close(uc_);
  }
  template <typename T>
  void Put(uint64_t address, T value) {
    uc_mem_write(uc_, address, &value, sizeof(value));
  }
  void SetReg(int reg, uint64_t value) { uc_reg_write(uc_, reg, &value); }

  uc_engine *uc_ = nullptr;
};

// A service of shape (Addr, uint64_t, uint8_t, uint32_t, Addr, uint16_t), read as a service reads it.
using Shape = std::tuple<sim::Addr, uint64_t, uint8_t, uint32_t, sim::Addr, uint16_t>;
Shape ReadShape(sim::ArgReader &reader) {
  return Shape{sim::TakeArg<sim::Addr>(reader), sim::TakeArg<uint64_t>(reader),
               sim::TakeArg<uint8_t>(reader),   sim::TakeArg<uint32_t>(reader),
               sim::TakeArg<sim::Addr>(reader), sim::TakeArg<uint16_t>(reader)};
}

TEST_F(TrapArgsTest, X64TakesFourRegistersThenStackSlotsAfterTheShadowSpace) {
  Open(true);
  SetReg(UC_X86_REG_RCX, 0x1000'2000);
  SetReg(UC_X86_REG_RDX, 0x1122334455667788);
  SetReg(UC_X86_REG_R8, 0xFFFFFFFFFFFFFF01);  // only the low byte is the argument
  SetReg(UC_X86_REG_R9, 0xAAAAAAAA00000009);
  Put<uint64_t>(kSp + 40, 0x10003000);
  Put<uint64_t>(kSp + 48, 0x5555555555550077);
  sim::image::TrapArgReader reader(uc_, true, kSp);
  EXPECT_EQ(ReadShape(reader),
            Shape(sim::Addr(0x10002000), 0x1122334455667788, 0x01, 9, sim::Addr(0x10003000), 0x77));
}

TEST_F(TrapArgsTest, Ia32TakesStackSlotsWithTwoForA64BitValue) {
  Open(false);
  Put<uint32_t>(kSp + 4, 0x10002000);
  Put<uint64_t>(kSp + 8, 0x1122334455667788);
  Put<uint32_t>(kSp + 16, 0xFFFFFF01);
  Put<uint32_t>(kSp + 20, 9);
  Put<uint32_t>(kSp + 24, 0x10003000);
  Put<uint32_t>(kSp + 28, 0xFFFF0077);
  Put<uint32_t>(kSp + 32, 0xDEADBEEF);  // beyond the arguments
  sim::image::TrapArgReader reader(uc_, false, kSp);
  EXPECT_EQ(ReadShape(reader),
            Shape(sim::Addr(0x10002000), 0x1122334455667788, 0x01, 9, sim::Addr(0x10003000), 0x77));
}

}  // namespace

#endif  // BOARD_HAVE_IMAGE_BACKEND
