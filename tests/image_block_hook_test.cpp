// The image back-end's block hook, which the image fuzzers' feedback and the coverage record are
// built on: every block it reports lies in a loaded copy, the entry point of each copy started is
// among them, on both processors, and a hook installed before the PEI image's processor exists
// still reaches it.
#if defined(BOARD_HAVE_IMAGE_BACKEND)

#include <vector>

#include "sim/backends/image/image_backend.h"
#include "tests/board_fixture.h"

namespace board_test {
namespace {

class ImageBlockHookTest : public BoardTest {};

TEST_P(ImageBlockHookTest, ReportsTheBlocksOfEveryCopyStarted) {
  if (!OnImage()) GTEST_SKIP() << "host-built module code runs no emulated blocks";
  std::vector<std::pair<uint64_t, uint32_t>> blocks;
  static_cast<sim::ImageBackend &>(board().backend()).HookBlocks([&](uint64_t address, uint32_t bytes) {
    blocks.push_back({address, bytes});
  });
  // The PEI image runs on the IA-32 processor, made when that image is first mapped.
  const sim::LoadedModule pei = StartMemDataPei();
  const sim::LoadedModule dxe = StartHookDxe(sim::CpuMode::kNormal);
  const sim::LoadedModule smm = StartHookDxe(sim::CpuMode::kSmm);
  ASSERT_FALSE(blocks.empty());
  for (const auto &[address, bytes] : blocks) {
    SCOPED_TRACE(address);
    EXPECT_GT(bytes, 0u);
    bool inside = false;
    for (const sim::LoadedModule *module : {&pei, &dxe, &smm})
      inside |= address >= module->image_base && address + bytes <= module->image_base + module->image_size;
    EXPECT_TRUE(inside) << "a block outside every loaded copy";
  }
  for (const sim::LoadedModule *module : {&pei, &dxe, &smm}) {
    SCOPED_TRACE(module->image_base);
    bool entered = false;
    for (const auto &block : blocks) entered |= block.first == module->entry;
    EXPECT_TRUE(entered) << "the copy's entry point is not among the blocks";
  }
}

INSTANTIATE_ON_BACKENDS(ImageBlockHookTest);

}  // namespace
}  // namespace board_test

#endif
