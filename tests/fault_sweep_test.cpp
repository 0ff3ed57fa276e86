// Faults everywhere: the boot story is told once to count the firmware service calls it makes,
// then once more for every k of them with the k-th call failing. After each run: no crash, the
// status the failing service calls for, the rest of the story as it should go on, no byte written
// outside memory the modules own or were handed, and the store's invariants.
#include <cstdio>
#include <string>

#include "firmware/status.h"
#include "hookdxe/hook_protocol.h"
#include "hookdxe/register_table.h"
#include "sim/memory_watch.h"
#include "sim/register_access.h"
#include "tests/board_fixture.h"
#include "sim/store_invariants.h"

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

constexpr uint64_t kPortPolicyRecordSize = 0x1000;

// Services that answer a value rather than a status: a "failure" of theirs is a wrong answer from
// a component the modules trust, which is no fault this sweep injects.
bool AnswersAValue(const std::string &service) {
  return service == "PcdGet32" || service == "PcdGet64" || service == "RegisterAddress" || service == "RegisterRead";
}

struct Outcome {
  uint64_t dxe_entry_status = ~0ull;
  bool hook_protocol_installed = false;
  std::vector<uint64_t> slot_results;
  size_t register_writes = 0;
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
    sim::InstallRegisterAccess(board());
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
      const uint64_t policy = Scratch(kPortPolicyRecordSize, 0xFF);
      watch.Permit(policy, kPortPolicyRecordSize);
      outcome.slot_results.push_back(CallHookSlot(8, {policy}));
      for (uint64_t selector : {0, 1}) outcome.slot_results.push_back(CallHookSlot(9, {0, selector, 0}));
      outcome.register_writes = board().CountCalls("RegisterWrite");  // failed ones included
    }
    outcome.strays = sim::MemoryWatch::Describe(watch.Strays());
    outcome.invariants = sim::CheckStoreInvariants(board());
    return outcome;
  }
};

TEST_P(FaultSweepTest, EveryServiceCallOfTheBootStoryMayFail) {
  const Outcome reference = TellStory();
  ASSERT_EQ(reference.strays, "");
  ASSERT_EQ(reference.invariants, "");
  const std::vector<sim::ServiceCall> calls = board().ServiceCalls();
  ASSERT_FALSE(calls.empty());

  size_t runs = 0;
  for (size_t k = 1; k <= calls.size(); ++k) {
    const sim::ServiceCall &failing = calls[k - 1];
    if (AnswersAValue(failing.name)) continue;
    ++runs;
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
    if (install) continue;
    EXPECT_EQ(outcome.slot_results, reference.slot_results);
    // Only a walker that cannot find the register protocol leaves registers unwritten.
    const bool walker_blind = failing.name == "LocateProtocol" && failing.subject &&
                              GuidEquals(*failing.subject, kRegisterAccessProtocolGuid);
    if (walker_blind) {
      EXPECT_LT(outcome.register_writes, reference.register_writes);
    } else {
      EXPECT_EQ(outcome.register_writes, reference.register_writes);
    }
  }
  std::printf("[ sweep    ] %zu service calls in the story, %zu runs with one of them failing\n", calls.size(), runs);
  RecordProperty("sweep_runs", int(runs));
}

INSTANTIATE_ON_BACKENDS(FaultSweepTest);

}  // namespace
}  // namespace board_test
