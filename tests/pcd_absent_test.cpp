// A PCD protocol that cannot be found: its callers call through the accessor's result unchecked,
// so the accessor hands out a stand-in whose tokens read 0 instead of NULL, and keeps it: nothing
// is written into the PCD on the strength of a read the stand-in answered.
#include "firmware/pcd_protocol.h"
#include "firmware/status.h"
#include "sim/formats/guids.h"
#include "sim/formats/pcd_tokens.h"
#include "tests/board_fixture.h"

namespace board_test {
namespace {

class PcdAbsentTest : public BoardTest {};

TEST_P(PcdAbsentTest, StartUpGoesOnWithTokensReadingZero) {
  // The first lookup of the driver is the PCD protocol's, for the store's record.
  board().FailService("LocateProtocol", EFI_NOT_FOUND);
  const sim::LoadedModule &module = StartHookDxe();
  EXPECT_EQ(entry_status(), EFI_SUCCESS);
  EXPECT_EQ(board().CountProtocols(formats::kPlatformHookProtocolGuid), 1u);
  ASSERT_FALSE(board().ServiceCalls().empty());
  EXPECT_EQ(board().ServiceCalls().front().name, "LocateProtocol");
  // Token 62 read 0, so the store made a record of its own, and did not publish it over a record
  // another module may have made.
  EXPECT_EQ(board().CountCalls("AllocatePages"), 1u);
  EXPECT_FALSE(board().PcdSet(formats::kScriptRecordToken));
  for (const sim::ServiceCall &call : board().ServiceCalls()) {
    EXPECT_FALSE(call.subject && GuidEquals(*call.subject, formats::kPcdProtocolGuid)) << "looked for again";
  }

  const uint64_t cache = RequireSymbol(module, "PcdProtocolCache");
  if (cache == 0) return;
  EXPECT_NE(Read<uint64_t>(cache), 0u);
  EXPECT_NE(Read<uint64_t>(cache), board().pcd_protocol());
  board().SetPcd(formats::kPlatformConfigToken, 0xFFFFFFFF);
  CallHookSlot(9, {0, 0, 0});  // token 8 reads 0 from the stand-in
  EXPECT_EQ(board().CountCalls("PcdGet32"), 0u);
}

INSTANTIATE_ON_BACKENDS(PcdAbsentTest);

}  // namespace
}  // namespace board_test
