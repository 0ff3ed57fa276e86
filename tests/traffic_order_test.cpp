// The board's record of module traffic in true order: each service call knows its place among the
// accesses, and on the image back-end each access and service call names the module code that made
// it (the instruction, or the address a service returns to). The native back-end does not know
// that code and leaves it 0.
#include <functional>
#include <string>
#include <vector>

#include "firmware/status.h"
#include "sim/components/register_access.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/pcd_tokens.h"
#include "tests/board_fixture.h"

namespace board_test {
namespace {

class TrafficOrderTest : public BoardTest {
 protected:
  // The first service call of that name from `from` on, or nullptr.
  const sim::ServiceCall *FirstCall(const std::string &name, size_t from) {
    const auto &calls = board().ServiceCalls();
    for (size_t i = from; i < calls.size(); ++i) {
      if (calls[i].name == name) return &calls[i];
    }
    return nullptr;
  }
};

TEST_P(TrafficOrderTest, ServiceCallsArePlacedAmongTheAccesses) {
  StartHookDxe();
  sim::InstallRegisterAccess(board());
  const size_t first_access = accesses().size();
  const size_t first_call = board().ServiceCalls().size();
  ASSERT_EQ(CallHookSlot(formats::kRegisterTableSlot, {0, 0, 0}), EFI_SUCCESS);

  // The first register of the table lies in 0:8.0: the walker asks for its address, reads the
  // function's first word to see that it is present, then reads the register.
  const uint64_t presence = sim::PcieAddress({0, 8, 0}, 0);
  size_t presence_at = accesses().size();
  for (size_t i = first_access; i < accesses().size() && presence_at == accesses().size(); ++i) {
    if (accesses()[i].kind == sim::Access::kMemoryRead && accesses()[i].address == presence) presence_at = i;
  }
  ASSERT_LT(presence_at, accesses().size());
  const sim::ServiceCall *address = FirstCall("RegisterAddress", first_call);
  const sim::ServiceCall *read = FirstCall("RegisterRead", first_call);
  ASSERT_NE(address, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(address->access_position, presence_at);
  EXPECT_EQ(read->access_position, presence_at + 1);
}

// Each logged call keeps the arguments the service took, in order, on both back-ends: the start-up
// sets token 62 to the record it created, and slot 9 reads token 8 twice. A call that an injected
// failure answered ran no service and took none.
TEST_P(TrafficOrderTest, ServiceCallsKeepTheArgumentsTheServiceTook) {
  StartHookDxe();
  sim::InstallRegisterAccess(board());
  const size_t first_call = board().ServiceCalls().size();
  ASSERT_EQ(CallHookSlot(formats::kRegisterTableSlot, {0, 0, 0}), EFI_SUCCESS);
  size_t token_reads = 0;
  for (size_t i = first_call; i < board().ServiceCalls().size(); ++i) {
    const sim::ServiceCall &call = board().ServiceCalls()[i];
    if (call.name != "PcdGet32") continue;
    ++token_reads;
    EXPECT_EQ(call.args, std::vector<uint64_t>{formats::kPlatformConfigToken});
  }
  EXPECT_EQ(token_reads, 2u);
  const sim::ServiceCall *set = FirstCall("PcdSet64", 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->args, (std::vector<uint64_t>{formats::kScriptRecordToken,
                                              board().GetPcd(formats::kScriptRecordToken)}));

  board().FailService("PcdGet32", EFI_NOT_FOUND);
  ASSERT_EQ(CallHookSlot(formats::kRegisterTableSlot, {0, 1, 0}), EFI_SUCCESS);
  const sim::ServiceCall *failed = FirstCall("PcdGet32", first_call + token_reads + 1);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->result, EFI_NOT_FOUND);
  EXPECT_TRUE(failed->args.empty());
}

TEST_P(TrafficOrderTest, TrafficNamesTheCodeThatMadeItOnTheImageBackEnd) {
  struct Case {
    const char *name;
    std::function<const sim::LoadedModule &()> start;
  };
  const std::vector<Case> cases = {
      {"DXE entry", [&]() -> const sim::LoadedModule & { return StartHookDxe(); }},
      {"PEI entry, in place in flash", [&]() -> const sim::LoadedModule & { return StartMemDataPei(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t first_access = accesses().size();
    const size_t first_call = board().ServiceCalls().size();
    const sim::LoadedModule &copy = c.start();
    auto in_copy = [&](uint64_t address) {
      return OnImage() ? address - copy.image_base < copy.image_size : address == 0;
    };
    ASSERT_LT(first_call, board().ServiceCalls().size());
    for (size_t i = first_access; i < accesses().size(); ++i)
      EXPECT_TRUE(in_copy(accesses()[i].pc)) << sim::Describe(accesses()[i]) << " pc " << accesses()[i].pc;
    for (size_t i = first_call; i < board().ServiceCalls().size(); ++i) {
      const sim::ServiceCall &call = board().ServiceCalls()[i];
      EXPECT_TRUE(in_copy(call.caller)) << call.name << " from " << call.caller;
    }
  }
  // Once the call has returned, what the board does itself is no module's.
  board().pci().MemoryRead(sim::PcieAddress({0, 0x1F, 0}, 0x44), 1);
  EXPECT_EQ(accesses().back().pc, 0u);
}

INSTANTIATE_ON_BACKENDS(TrafficOrderTest);

}  // namespace
}  // namespace board_test
