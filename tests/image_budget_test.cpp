// The images' budgets: what the shipped files may weigh on disk, how much stack the entry points,
// the register-table slot and its run-time appends in SMM may take, and how many instructions each
// measured routine may run on the default board. A figure over its budget is printed with the
// budget it broke. Measured on the images, so there is nothing to check natively.
#if defined(BOARD_HAVE_IMAGE_BACKEND)

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "sim/formats/hook_protocol.h"
#include "tools/measure/image_measure.h"

namespace {

using measure::ImageCosts;

constexpr int kRegisterTableSlot = int(formats::kRegisterTableSlot);
constexpr int kPortPolicySlot = int(formats::kPortPolicySlot);

struct InstructionBudget {
  const char *routine;
  uint64_t instructions;
};

// Each compiler's images are held to their own figures: GCC's code differs in size and in
// instructions from clang's for the same sources. The budgets are named constants, which README's
// figures check (tests/story/readme_test.py) reads.

// Clang's images.
constexpr uint64_t kPeiFileBudget = 1184;       // bytes on disk
constexpr uint64_t kPeiEntryStackBudget = 128;  // bytes
// The DXE image the board boots (optimised as one program), the SMM copy's checks of SMRAM included.
constexpr uint64_t kDxeFileBudget = 5120;       // bytes on disk
constexpr uint64_t kDxeEntryStackBudget = 256;  // bytes, outside SMM and in SMM
constexpr uint64_t kRegisterTableStackBudget = 536;
constexpr uint64_t kRunTimeAppendStackBudget = 776;  // slot 9 in SMM after both lock points
constexpr uint64_t kPortPolicyStackBudget = 192;     // slot 8
// No routine runs more instructions than it did before the footprint work (slot 4 included, whose
// SMRAM check before each station-address read the hardening added), slot 8 no more than a plain C
// build of the same behaviour.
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
    {"slot 8", 326},
    {"slot 9 selector 0", 2445},
    {"slot 9 selector 1", 1805},
    {"slot 10", 29},
    {measure::kRunTimeAppendRoutine, 5021},
    {"PlatformMemDataPeiEntry", 39},
};

// GCC's images: their figures when that build joined.
constexpr uint64_t kGccPeiFileBudget = 1312;
constexpr uint64_t kGccPeiEntryStackBudget = 128;
constexpr uint64_t kGccDxeFileBudget = 5744;
constexpr uint64_t kGccDxeEntryStackBudget = 256;
constexpr uint64_t kGccRegisterTableStackBudget = 536;
constexpr uint64_t kGccRunTimeAppendStackBudget = 776;
constexpr uint64_t kGccPortPolicyStackBudget = 192;
constexpr InstructionBudget kGccInstructionBudgets[] = {
    {"PlatformHookDxeEntry", 154},
    {"PlatformHookDxeEntry in SMM", 232},
    {"slot 0", 2},
    {"slot 1", 2},
    {"slot 2", 2},
    {"slot 3", 43},
    {"slot 4", 183},
    {"slot 5", 2},
    {"slot 6", 2},
    {"slot 8", 216},
    {"slot 9 selector 0", 1601},
    {"slot 9 selector 1", 925},
    {"slot 10", 25},
    {measure::kRunTimeAppendRoutine, 2448},
    {"PlatformMemDataPeiEntry", 42},
};

// What one compiler's images may weigh and take.
struct Budgets {
  const char *compiler;
  sim::ImageCompiler images;
  uint64_t pei_file, pei_entry_stack;
  uint64_t dxe_file, dxe_entry_stack;
  uint64_t register_table_stack, run_time_append_stack, port_policy_stack;
  std::span<const InstructionBudget> instructions;
};

const Budgets kClangBudgets{"clang",
                            sim::ImageCompiler::kClang,
                            kPeiFileBudget,
                            kPeiEntryStackBudget,
                            kDxeFileBudget,
                            kDxeEntryStackBudget,
                            kRegisterTableStackBudget,
                            kRunTimeAppendStackBudget,
                            kPortPolicyStackBudget,
                            kInstructionBudgets};
const Budgets kGccBudgets{"gcc",
                          sim::ImageCompiler::kGcc,
                          kGccPeiFileBudget,
                          kGccPeiEntryStackBudget,
                          kGccDxeFileBudget,
                          kGccDxeEntryStackBudget,
                          kGccRegisterTableStackBudget,
                          kGccRunTimeAppendStackBudget,
                          kGccPortPolicyStackBudget,
                          kGccInstructionBudgets};

void PrintTo(const Budgets *budgets, std::ostream *out) { *out << budgets->compiler; }

std::vector<const Budgets *> BuiltCompilers() {
  if (sim::kHaveGccImages) return {&kClangBudgets, &kGccBudgets};
  return {&kClangBudgets};
}

class ImageBudgetTest : public ::testing::TestWithParam<const Budgets *> {
 protected:
  const Budgets &budgets() const { return *GetParam(); }
  const ImageCosts &Costs() const;
  const measure::ImageFigures &Image(const std::string &file) const;
};

const ImageCosts &ImageBudgetTest::Costs() const {
  static std::map<const Budgets *, ImageCosts> measured;
  auto found = measured.find(GetParam());
  if (found == measured.end())
    found = measured.emplace(GetParam(), measure::MeasureImageCosts(budgets().images)).first;
  return found->second;
}

const measure::ImageFigures &ImageBudgetTest::Image(const std::string &file) const {
  for (const auto &image : Costs().images) {
    if (image.file == file) return image;
  }
  ADD_FAILURE() << "no figures for " << file;
  static const measure::ImageFigures none{};
  return none;
}

TEST_P(ImageBudgetTest, FilesFitOnDisk) {
  EXPECT_LE(Image("PlatformMemDataPei.efi").file_size, budgets().pei_file) << "PlatformMemDataPei.efi";
  EXPECT_LE(Image("PlatformHookDxe.efi").file_size, budgets().dxe_file) << "PlatformHookDxe.efi";
}

TEST_P(ImageBudgetTest, PeiImageHasNoWritableSection) {
  for (const auto &section : Image("PlatformMemDataPei.efi").pe.sections) {
    EXPECT_FALSE(section.writable) << section.name << " is writable";
  }
}

TEST_P(ImageBudgetTest, StackStaysWithinBudget) {
  bool pei_entry_seen = false, dxe_entry_seen = false, register_table_seen = false, run_time_seen = false,
       port_policy_seen = false;
  for (const auto &routine : Costs().routines) {
    SCOPED_TRACE(routine.module + " " + routine.routine);
    if (routine.routine == "PlatformMemDataPeiEntry") {
      pei_entry_seen = true;
      EXPECT_LE(routine.stack_bytes, budgets().pei_entry_stack);
    } else if (routine.module == "PlatformHookDxe" && routine.slot == -1) {
      dxe_entry_seen = true;
      EXPECT_LE(routine.stack_bytes, budgets().dxe_entry_stack);
    } else if (routine.routine == measure::kRunTimeAppendRoutine) {
      run_time_seen = true;
      EXPECT_LE(routine.stack_bytes, budgets().run_time_append_stack);
    } else if (routine.module == "PlatformHookDxe" && routine.slot == kPortPolicySlot) {
      port_policy_seen = true;
      EXPECT_LE(routine.stack_bytes, budgets().port_policy_stack);
    } else if (routine.module == "PlatformHookDxe" && routine.slot == kRegisterTableSlot) {
      register_table_seen = true;
      EXPECT_LE(routine.stack_bytes, budgets().register_table_stack);
    }
  }
  EXPECT_TRUE(pei_entry_seen);
  EXPECT_TRUE(dxe_entry_seen);
  EXPECT_TRUE(register_table_seen);
  EXPECT_TRUE(run_time_seen);
  EXPECT_TRUE(port_policy_seen);
}

TEST_P(ImageBudgetTest, InstructionsStayWithinBudget) {
  for (const InstructionBudget &budget : budgets().instructions) {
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
TEST_P(ImageBudgetTest, SymbolSizesAddUpToTheSections) {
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
TEST_P(ImageBudgetTest, FiguresAreRepeatable) {
  const ImageCosts again = measure::MeasureImageCosts(budgets().images);
  ASSERT_EQ(again.routines.size(), Costs().routines.size());
  for (size_t i = 0; i < again.routines.size(); ++i) {
    SCOPED_TRACE(again.routines[i].routine);
    EXPECT_EQ(again.routines[i].instructions, Costs().routines[i].instructions);
    EXPECT_EQ(again.routines[i].stack_bytes, Costs().routines[i].stack_bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Compilers, ImageBudgetTest, ::testing::ValuesIn(BuiltCompilers()),
                         [](const ::testing::TestParamInfo<const Budgets *> &info) {
                           return std::string(info.param->compiler);
                         });

}  // namespace

#endif  // BOARD_HAVE_IMAGE_BACKEND
