// Faults everywhere: the boot story is told once to count the firmware service calls it makes,
// then once more for every k of them with the k-th call failing. After each run: no crash, the
// status the failing service calls for, the rest of the story as it should go on, no byte written
// outside memory the modules own or were handed, the store's invariants, and what a resume from S3
// finds. Each of these is stated for every fault and checked whatever the run left behind.
#include <algorithm>
#include <cstdio>
#include <string>

#include "firmware/smm_communication.h"
#include "firmware/status.h"
#include "hookdxe/hook_protocol.h"
#include "hookdxe/register_access_protocol.h"
#include "memdatapei/memory_data_ppi.h"
#include "sim/checks/memory_watch.h"
#include "sim/checks/store_invariants.h"
#include "sim/components/register_access.h"
#include "sim/formats/guids.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/register_table.h"
#include "tests/board_fixture.h"
#include "tests/source_line.h"

namespace board_test {
namespace {

constexpr uint64_t kPortPolicyRecordSize = 0x1000;

// The status a failing service answers with: what that service returns when it cannot serve.
uint64_t FittingFailure(const std::string &service) {
  if (service == "LocateProtocol" || service == "SmmLocateProtocol" || service == "FreePages")
    return EFI_NOT_FOUND;
  if (service == "Communicate" || service == "RegisterWrite" || service == "ExternalHookForward") {
    return STATUS_ERROR_BIT | 7;  // EFI_DEVICE_ERROR
  }
  return EFI_OUT_OF_RESOURCES;
}

// Services that answer a value rather than a status: a "failure" of theirs is a wrong answer from
// a component the modules trust, which is no fault this sweep injects.
bool AnswersAValue(const std::string &service) {
  return service == "PcdGet32" || service == "PcdGet64" || service == "RegisterAddress" ||
         service == "RegisterRead";
}

// The story's chapters, so that a failing call can be placed in the one that made it.
enum Chapter { kPei, kDxeStart, kSmmStart, kSlots, kDxeLock, kSmmLock, kRunTime, kChapters };

struct Outcome {
  uint64_t pei_status = ~0ull;
  bool memory_data_ppi = false;
  uint64_t dxe_status = ~0ull, smm_status = ~0ull;
  size_t hook_protocols = 0;
  std::vector<uint64_t> slot_results;
  size_t register_writes = 0;
  const char *resume = "";  // "replayed", "no table" or "rejected"
  std::string resume_error;
  uint64_t chapter_start[kChapters + 1] = {};  // service calls made before each chapter
  std::string strays;
  std::string invariants;
  std::string board_fault;  // why the board stopped running module code, if it did
};

class FaultSweepTest : public BoardTest {
 protected:
  Outcome TellStory() {
    Outcome outcome;
    sim::MemoryWatch watch(memory());
    auto chapter = [&](Chapter c) { outcome.chapter_start[c] = board().TotalServiceCalls(); };
    sim::InstallExternalHook(board(), EFI_SUCCESS);
    sim::InstallRegisterAccess(board());

    chapter(kPei);
    StartMemDataPei();
    outcome.pei_status = entry_status() & (pei_pointer_size() == 4 ? 0xFFFFFFFFull : ~0ull);
    outcome.memory_data_ppi = board().pei().LocatePpi(formats::kMemoryDataPpiGuid).has_value();

    chapter(kDxeStart);
    StartHookDxe();
    outcome.dxe_status = entry_status();
    chapter(kSmmStart);
    const sim::LoadedModule &smm = StartHookDxe(sim::CpuMode::kSmm);
    outcome.smm_status = entry_status();
    const uint64_t smm_record_variable = board().Symbol(smm, "SmmRecord");
    outcome.hook_protocols = board().CountProtocols(formats::kPlatformHookProtocolGuid);

    chapter(kSlots);
    if (outcome.hook_protocols == 2) {
      const uint64_t records = Scratch(64, 0x5A);
      const uint64_t policy = Scratch(kPortPolicyRecordSize, 0xFF);
      watch.Permit(records, 64);
      watch.Permit(policy, kPortPolicyRecordSize);
      for (int slot : {0, 2, 5}) outcome.slot_results.push_back(CallHookSlot(slot, {}) & 0xFF);  // BOOLEAN
      for (int slot : {1, 6}) outcome.slot_results.push_back(CallHookSlot(slot, {}));
      outcome.slot_results.push_back(CallHookSlot(3, {records}));
      outcome.slot_results.push_back(CallHookSlot(4, {records + 16, records + 32}));
      outcome.slot_results.push_back(CallHookSlot(10, {1, 2, 3}));
      outcome.slot_results.push_back(CallHookSlot(8, {policy}));
      for (const formats::RegisterTableSelector &table : formats::kRegisterTableSelectors)
        outcome.slot_results.push_back(CallHookSlot(9, {0, table.Selector, 0}));
    }
    chapter(kDxeLock);
    ReachDxeSmmReadyToLock();
    chapter(kSmmLock);
    ReachSmmReadyToLock();
    chapter(kRunTime);
    // The chipset component in SMM programs selector 0 again through the SMM copy's slot 9.
    if (outcome.hook_protocols == 2)
      outcome.slot_results.push_back(CallHookSlot(9, {0, 0, 0}, 1, sim::CpuMode::kSmm));
    chapter(kChapters);
    outcome.register_writes = board().CountCalls("RegisterWrite");  // failed ones included
    const uint64_t smm_record = smm_record_variable ? Read<uint64_t>(smm_record_variable) : 0;
    outcome.invariants = sim::CheckStoreInvariants(board(), true, smm_record);
    const sim::S3ResumeResult resumed = ResumeFromS3();
    outcome.resume = resumed.ok() ? "replayed" : resumed.base == 0 ? "no table" : "rejected";
    outcome.resume_error = resumed.error;
    outcome.strays = sim::MemoryWatch::Describe(watch.Strays());
    outcome.board_fault = board().runner().fault();
    return outcome;
  }
};

Chapter ChapterOf(const Outcome &reference, uint64_t k) {
  int chapter = kPei;
  while (chapter + 1 < kChapters && reference.chapter_start[chapter + 1] < k) ++chapter;
  return Chapter(chapter);
}

TEST_P(FaultSweepTest, EveryServiceCallOfTheBootStoryMayFail) {
  const Outcome reference = TellStory();
  ASSERT_EQ(reference.strays, "");
  ASSERT_EQ(reference.invariants, "");
  ASSERT_STREQ(reference.resume, "replayed") << reference.resume_error;
  ASSERT_EQ(reference.hook_protocols, 2u);
  ASSERT_EQ(reference.board_fault, "");
  const std::vector<sim::ServiceCall> calls = board().ServiceCalls();
  const uint64_t story_calls = reference.chapter_start[kChapters];
  ASSERT_GT(story_calls, 0u);

  // The run-time vault messages, by the number of the call that sends each.
  std::vector<uint64_t> run_time_messages;
  for (uint64_t k = reference.chapter_start[kRunTime] + 1; k <= story_calls; ++k) {
    if (calls[k - 1].name == "Communicate") run_time_messages.push_back(k);
  }
  ASSERT_GE(run_time_messages.size(), 3u) << "the story needs run-time messages before and after the second";

  size_t runs = 0, lost_resumes = 0, stopped = 0;
  for (uint64_t k = 1; k <= story_calls; ++k) {
    const sim::ServiceCall &failing = calls[k - 1];
    if (AnswersAValue(failing.name)) continue;
    ++runs;
    const Chapter chapter = ChapterOf(reference, k);
    SCOPED_TRACE("call " + std::to_string(k) + ": " + failing.name + " in chapter " +
                 std::to_string(chapter));
    StartOver();
    const bool pei_service = failing.name.rfind("Pei", 0) == 0;
    // PEI services answer at the PEI width, where the error bit is bit 31 on IA-32.
    const uint64_t failure =
        pei_service ? board().pei().Status(FittingFailure(failing.name)) : FittingFailure(failing.name);
    board().FailNthCall(k, failure);
    const Outcome outcome = TellStory();
    auto names = [&](const EFI_GUID &guid) { return failing.subject && GuidEquals(*failing.subject, guid); };

    EXPECT_EQ(outcome.strays, "");
    EXPECT_EQ(outcome.invariants, "");
    // The PEI entry reports a missing pool and a failed install; its notification is not looked at.
    const uint64_t pei_expected = failing.name == "PeiAllocatePool"
                                      ? board().pei().Status(EFI_OUT_OF_RESOURCES)
                                  : failing.name == "PeiInstallPpi" ? failure
                                                                    : EFI_SUCCESS;
    EXPECT_EQ(outcome.pei_status, pei_expected);
    EXPECT_EQ(outcome.memory_data_ppi, pei_expected == EFI_SUCCESS);
    // A DXE entry's status is its ready-to-boot event's; the store's failures do not reach it.
    const bool event = failing.name == "CreateEventEx";
    EXPECT_EQ(outcome.dxe_status, event && chapter == kDxeStart ? failure : EFI_SUCCESS);
    EXPECT_EQ(outcome.smm_status, event && chapter == kSmmStart ? failure : EFI_SUCCESS);
    // The protocol is installed even when the store cannot start.
    const bool install =
        failing.name == "InstallProtocolInterface" && names(formats::kPlatformHookProtocolGuid);
    EXPECT_EQ(outcome.hook_protocols, install ? 1u : 2u);
    if (install) continue;
    // A failure that keeps the SMM copy from finding the shared record (no PCD protocol, no page,
    // token 62 not set) makes the SMM copy create one and arrange the DXE lock notification with
    // its own code, in SMRAM: the board stops when that notification is due outside SMM.
    if (!outcome.board_fault.empty()) {
      EXPECT_EQ(
          outcome.board_fault,
          std::string("SMM code ") +
              (OnImage()
                   ? SourceLine("scriptstore/store_phases.cpp", "void EFIAPI OnDxeSmmReadyToLock(") + " "
                   : "") +
              "OnDxeSmmReadyToLock called outside SMM");
      EXPECT_TRUE(chapter == kDxeStart || chapter == kSmmStart);
      ++stopped;
      continue;
    }
    EXPECT_EQ(outcome.slot_results, reference.slot_results);
    // Only a walker that cannot find the register protocol leaves registers unwritten.
    if (failing.name == "LocateProtocol" && names(formats::kRegisterAccessProtocolGuid)) {
      EXPECT_LT(outcome.register_writes, reference.register_writes);
    } else {
      EXPECT_EQ(outcome.register_writes, reference.register_writes);
    }
    // What a resume finds, stated for every fault: the table closed, frozen and saved by one of
    // the two lock points (the SMM one, too, when the DXE notification never acted), except:
    // - the DXE copy's start could not reach the PCD protocol, have the record's page or set
    //   token 62: the SMM copy then makes a record of its own that no boot-time node reaches
    //   (the slots called are the DXE copy's), so no table is ever made;
    // - a run-time vault message that no later one mends was lost (by a failed send, or a failed
    //   lookup of the protocol that sends it): the second carries the first run-time node's head,
    //   which is never sent again, and the last the table's final total length. The vault then
    //   holds a total length and a node head that do not match, and the resume path rejects the
    //   whole table. A lost total length before the last is overwritten by the next.
    const bool no_shared_record =
        chapter == kDxeStart && ((failing.name == "LocateProtocol" && names(formats::kPcdProtocolGuid)) ||
                                 failing.name == "AllocatePages" || failing.name == "PcdSet64");
    bool lost_for_good = false;
    if (chapter == kRunTime &&
        (failing.name == "Communicate" || names(formats::kSmmCommunicationProtocolGuid))) {
      const auto message = std::lower_bound(run_time_messages.begin(), run_time_messages.end(), k);
      lost_for_good = message == run_time_messages.begin() + 1 || message == run_time_messages.end() - 1;
    }
    const char *resume = no_shared_record ? "no table" : lost_for_good ? "rejected" : "replayed";
    EXPECT_STREQ(outcome.resume, resume) << outcome.resume_error;
    lost_resumes += lost_for_good;
  }
  std::printf(
      "[ sweep    ] %llu service calls in the story, %zu runs with one of them failing; in %zu a lost"
      " run-time vault message left the resume without a table; in %zu SMM code was called outside"
      " SMM\n",
      static_cast<unsigned long long>(story_calls), runs, lost_resumes, stopped);
  RecordProperty("sweep_runs", int(runs));
}

INSTANTIATE_ON_BACKENDS(FaultSweepTest);

}  // namespace
}  // namespace board_test
