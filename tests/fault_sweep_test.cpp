// Faults everywhere: the boot story is told once to count the firmware service calls it makes,
// then once more for every k of them with the k-th call failing. After each run: no crash, the
// status the failing service calls for, the rest of the story as it should go on, no byte written
// outside memory the modules own or were handed, and the store's invariants.
#include <cstdio>
#include <string>

#include "firmware/status.h"
#include "hookdxe/hook_protocol.h"
#include "sim/memory_watch.h"
#include "tests/board_fixture.h"
#include "tests/store_invariants.h"

namespace board_test {
namespace {

// The status a failing service answers with: what that service returns when it cannot serve.
uint64_t FittingFailure(const std::string &service) {
  if (service == "LocateProtocol") return EFI_NOT_FOUND;
  if (service == "AllocatePages" || service == "AllocatePool" || service == "SmmAllocatePool") {
    return EFI_OUT_OF_RESOURCES;
  }
  if (service == "FreePages") return EFI_NOT_FOUND;
  return EFI_OUT_OF_RESOURCES;
}

struct Outcome {
  uint64_t dxe_entry_status = ~0ull;
  bool hook_protocol_installed = false;
  std::vector<uint64_t> slot_results;
  std::string strays;
  std::string invariants;
};

class FaultSweepTest : public BoardTest {
 protected:
  // The story, as far as the board tells it; `watch` permits what the story hands out.
  Outcome TellStory() {
    Outcome outcome;
    sim::MemoryWatch watch(memory());
    sim::InstallExternalHook(board(), EFI_SUCCESS);
    StartHookDxe();
    outcome.dxe_entry_status = entry_status();
    outcome.hook_protocol_installed = board().CountProtocols(kPlatformHookProtocolGuid) == 1;
    if (outcome.hook_protocol_installed) {
      const uint64_t records = Scratch(64, 0x5A);
      watch.Permit(records, 64);
      for (int slot : {0, 2, 5}) outcome.slot_results.push_back(CallHookSlot(slot, {}) & 0xFF);  // BOOLEAN
      for (int slot : {1, 6}) outcome.slot_results.push_back(CallHookSlot(slot, {}));
      outcome.slot_results.push_back(CallHookSlot(3, {records}));
      outcome.slot_results.push_back(CallHookSlot(4, {records + 16, records + 32}));
      outcome.slot_results.push_back(CallHookSlot(10, {1, 2, 3}));
    }
    outcome.strays = sim::MemoryWatch::Describe(watch.Strays());
    outcome.invariants = CheckStoreInvariants(board());
    return outcome;
  }
};

TEST_P(FaultSweepTest, EveryServiceCallOfTheBootStoryMayFail) {
  const Outcome reference = TellStory();
  ASSERT_EQ(reference.strays, "");
  ASSERT_EQ(reference.invariants, "");
  const std::vector<sim::ServiceCall> calls = board().ServiceCalls();
  ASSERT_FALSE(calls.empty());

  for (size_t k = 1; k <= calls.size(); ++k) {
    const sim::ServiceCall &failing = calls[k - 1];
    SCOPED_TRACE("call " + std::to_string(k) + ": " + failing.name);
    TearDown();
    SetUp();
    const uint64_t failure = FittingFailure(failing.name);
    board().FailNthCall(k, failure);
    const Outcome outcome = TellStory();

    EXPECT_EQ(outcome.strays, "");
    EXPECT_EQ(outcome.invariants, "");
    const bool entry_event = failing.name == "CreateEventEx";
    const bool install = failing.name == "InstallProtocolInterface" && failing.subject &&
                         GuidEquals(*failing.subject, kPlatformHookProtocolGuid);
    // The entry's status is the ready-to-boot event's; a failed install leaves no slot to call.
    EXPECT_EQ(outcome.dxe_entry_status, entry_event ? failure : EFI_SUCCESS);
    EXPECT_EQ(outcome.hook_protocol_installed, !install);
    if (!install) EXPECT_EQ(outcome.slot_results, reference.slot_results);
  }
  std::printf("[ sweep    ] %zu service calls in the story, %zu runs with one failing\n", calls.size(), calls.size());
  RecordProperty("sweep_runs", int(calls.size()));
}

INSTANTIATE_ON_BACKENDS(FaultSweepTest);

}  // namespace
}  // namespace board_test
