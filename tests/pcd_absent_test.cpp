// A PCD protocol that cannot be found: its callers call through the accessor's result unchecked,
// so the accessor hands out a stand-in whose tokens read 0 instead of NULL, and looks again on
// the next access.
#include "firmware/pcd_protocol.h"
#include "firmware/status.h"
#include "hookdxe/hook_protocol.h"
#include "tests/board_fixture.h"

namespace board_test {
namespace {

class PcdAbsentTest : public BoardTest {};

TEST_P(PcdAbsentTest, StartUpGoesOnAndTheNextAccessLooksAgain) {
  // The first lookup of the driver is the PCD protocol's, for the store's record.
  board().FailService("LocateProtocol", EFI_NOT_FOUND);
  const sim::LoadedModule &module = StartHookDxe();
  EXPECT_EQ(entry_status(), EFI_SUCCESS);
  EXPECT_EQ(board().CountProtocols(kPlatformHookProtocolGuid), 1u);
  ASSERT_FALSE(board().ServiceCalls().empty());
  const sim::ServiceCall &first = board().ServiceCalls().front();
  ASSERT_EQ(first.name, "LocateProtocol");
  ASSERT_EQ(first.result, EFI_NOT_FOUND);
  // The stand-in answered the store's read of token 62 with 0, so the store made the record; the
  // set that publishes it looked again and found the protocol.
  EXPECT_EQ(board().CountCalls("PcdGet64"), 0u);
  EXPECT_EQ(board().CountCalls("AllocatePages"), 1u);
  EXPECT_TRUE(board().PcdSet(62));
  const uint64_t cache = RequireSymbol(module, "PcdProtocolCache");
  if (cache == 0) return;
  EXPECT_EQ(Read<uint64_t>(cache), board().pcd_protocol());
}

INSTANTIATE_ON_BACKENDS(PcdAbsentTest);

}  // namespace
}  // namespace board_test
