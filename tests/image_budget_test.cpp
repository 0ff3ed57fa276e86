// The images' budgets: what the shipped files may weigh on disk, how much stack the entry points,
// the register-table slot and its run-time appends in SMM may take, and how many instructions each
// measured routine may run on the default board. A figure over its budget is printed with the
// budget it broke. Measured on the images, so there is nothing to check natively.
#if defined(BOARD_HAVE_IMAGE_BACKEND)

#include <gtest/gtest.h>

#include "sim/formats/hook_protocol.h"
#include "tools/measure/image_measure.h"

namespace {

using measure::ImageCosts;

constexpr uint64_t kPeiFileBudget = 1280;       // bytes on disk
constexpr uint64_t kPeiEntryStackBudget = 128;  // bytes
// The DXE image the board boots (optimised as one program), the SMM copy's checks of SMRAM included.
constexpr uint64_t kDxeFileBudget = 5312;       // bytes on disk
constexpr uint64_t kDxeEntryStackBudget = 256;  // bytes, outside SMM and in SMM
constexpr uint64_t kRegisterTableStackBudget = 536;
constexpr uint64_t kRunTimeAppendStackBudget = 776;  // slot 9 in SMM after both lock points
constexpr int kRegisterTableSlot = int(board::kRegisterTableSlot);

// No routine runs more instructions than it did before the footprint work (slot 4 included, whose
// SMRAM check before each station-address read the hardening added).
struct InstructionBudget {
  const char *routine;
  uint64_t instructions;
};
constexpr InstructionBudget kInstructionBudgets[] = {
    {"PlatformHookDxeEntry", 256},
    {"PlatformHookDxeEntry in SMM", 259},
    {"slot 0", 2},
    {"slot 1", 2},
    {"slot 2", 2},
    {"slot 3", 55},
    {"slot 4", 178},
    {"slot 5", 2},
    {"slot 6", 2},
    {"slot 8", 399},
    {"slot 9 selector 0", 2445},
    {"slot 9 selector 1", 1805},
    {"slot 10", 29},
    {measure::kRunTimeAppendRoutine, 5021},
    {"PlatformMemDataPeiEntry", 39},
};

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
  bool pei_entry_seen = false, dxe_entry_seen = false, register_table_seen = false, run_time_seen = false;
  for (const auto &routine : Costs().routines) {
    SCOPED_TRACE(routine.module + " " + routine.routine);
    if (routine.routine == "PlatformMemDataPeiEntry") {
      pei_entry_seen = true;
      EXPECT_LE(routine.stack_bytes, kPeiEntryStackBudget);
    } else if (routine.module == "PlatformHookDxe" && routine.slot == -1) {
      dxe_entry_seen = true;
      EXPECT_LE(routine.stack_bytes, kDxeEntryStackBudget);
    } else if (routine.routine == measure::kRunTimeAppendRoutine) {
      run_time_seen = true;
      EXPECT_LE(routine.stack_bytes, kRunTimeAppendStackBudget);
    } else if (routine.module == "PlatformHookDxe" && routine.slot == kRegisterTableSlot) {
      register_table_seen = true;
      EXPECT_LE(routine.stack_bytes, kRegisterTableStackBudget);
    }
  }
  EXPECT_TRUE(pei_entry_seen);
  EXPECT_TRUE(dxe_entry_seen);
  EXPECT_TRUE(register_table_seen);
  EXPECT_TRUE(run_time_seen);
}

TEST(ImageBudgetTest, InstructionsStayWithinBudget) {
  for (const InstructionBudget &budget : kInstructionBudgets) {
    SCOPED_TRACE(budget.routine);
    bool seen = false;
    for (const auto &routine : Costs().routines) {
      if (routine.routine != budget.routine) continue;
      seen = true;
      EXPECT_LE(routine.instructions, budget.instructions);
    }
    EXPECT_TRUE(seen);
  }
}

// The symbol table accounts for every byte of each image's code and constants: a symbol's size
// runs to the next symbol, so a misread line would show as a gap or an overlap.
TEST(ImageBudgetTest, SymbolSizesAddUpToTheSections) {
  for (const auto &image : Costs().images) {
    SCOPED_TRACE(image.file);
    uint64_t code_and_constants = 0;  // the PEI image keeps its constants inside .text
    for (const auto &section : image.pe.sections) {
      if (section.name == ".text" || section.name == ".rdata") code_and_constants += section.virtual_size;
    }
    uint64_t bytes = 0;
    for (const auto &symbol : Costs().symbols) {
      if (symbol.image == image.file && (symbol.section == ".text" || symbol.section == ".rdata")) {
        bytes += symbol.bytes;
      }
    }
    EXPECT_EQ(bytes, code_and_constants);
  }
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
