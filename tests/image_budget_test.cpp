// The images' budgets: what the shipped files may weigh on disk and how much stack their entry
// points and the register-table slot may take on the default board. A figure over its budget is
// printed with the budget it broke. Measured on the images, so there is nothing to check natively.
#if defined(BOARD_HAVE_IMAGE_BACKEND)

#include <gtest/gtest.h>

#include "sim/formats/hook_protocol.h"
#include "tools/image_measure.h"

namespace {

using measure::ImageCosts;

constexpr uint64_t kPeiFileBudget = 1280;       // bytes on disk
constexpr uint64_t kPeiEntryStackBudget = 128;  // bytes
constexpr uint64_t kDxeFileBudget = 6400;       // bytes on disk
constexpr uint64_t kRegisterTableStackBudget = 1024;
constexpr int kRegisterTableSlot = int(board::kRegisterTableSlot);

const ImageCosts &Costs() {
  static const ImageCosts costs = measure::MeasureImageCosts();
  return costs;
}

const measure::ImageFigures &Image(const std::string &file) {
  for (const auto &image : Costs().images) {
    if (image.file == file) return image;
  }
  ADD_FAILURE() << "no figures for " << file;
  static const measure::ImageFigures none{};
  return none;
}

TEST(ImageBudgetTest, FilesFitOnDisk) {
  EXPECT_LE(Image("PlatformMemDataPei.efi").file_size, kPeiFileBudget) << "PlatformMemDataPei.efi";
  EXPECT_LE(Image("PlatformHookDxe.efi").file_size, kDxeFileBudget) << "PlatformHookDxe.efi";
}

TEST(ImageBudgetTest, PeiImageHasNoWritableSection) {
  for (const auto &section : Image("PlatformMemDataPei.efi").pe.sections) {
    EXPECT_FALSE(section.writable) << section.name << " is writable";
  }
}

TEST(ImageBudgetTest, StackStaysWithinBudget) {
  bool pei_entry_seen = false, register_table_seen = false;
  for (const auto &routine : Costs().routines) {
    SCOPED_TRACE(routine.module + " " + routine.routine);
    if (routine.routine == "PlatformMemDataPeiEntry") {
      pei_entry_seen = true;
      EXPECT_LE(routine.stack_bytes, kPeiEntryStackBudget);
    }
    if (routine.module == "PlatformHookDxe" && routine.slot == kRegisterTableSlot) {
      register_table_seen = true;
      EXPECT_LE(routine.stack_bytes, kRegisterTableStackBudget);
    }
  }
  EXPECT_TRUE(pei_entry_seen);
  EXPECT_TRUE(register_table_seen);
}

// The emulator counts exactly: two measurements of the same build agree.
TEST(ImageBudgetTest, FiguresAreRepeatable) {
  const ImageCosts again = measure::MeasureImageCosts();
  ASSERT_EQ(again.routines.size(), Costs().routines.size());
  for (size_t i = 0; i < again.routines.size(); ++i) {
    SCOPED_TRACE(again.routines[i].routine);
    EXPECT_EQ(again.routines[i].instructions, Costs().routines[i].instructions);
    EXPECT_EQ(again.routines[i].stack_bytes, Costs().routines[i].stack_bytes);
  }
}

}  // namespace

#endif  // BOARD_HAVE_IMAGE_BACKEND
