// What the SMM copy trusts by design, each with its consequence: code that runs before the copy
// loads, a driver between the two lock points, and a device with DMA at the SMM lock point.
#include <algorithm>

#include "firmware/smm_communication.h"
#include "firmware/status.h"
#include "sim/core/service_table.h"
#include "sim/formats/guids.h"
#include "sim/formats/vault_message.h"
#include "tests/store_fixture.h"

namespace board_test {
namespace {

constexpr uint32_t kBootValues[] = {0x11111111, 0x22222222};
constexpr uint32_t kRunTimeValues[] = {0x33333333, 0x44444444};
constexpr uint32_t kOsValue = 0xEEEEEEEE;
constexpr uint64_t kTableBytes = formats::kScriptFirstPageCount * formats::kScriptPageSize;

// A device with DMA that rewrites the ACPI NVS record's Base at the moment the SMM copy hands the
// vault the base entry's save, after the copy's checks and before the vault reads the record, and
// puts the honest Base back once the vault has read it (one test at a time).
struct BaseSaveRace {
  uint64_t record = 0;
  uint64_t forged = 0;
  size_t raced = 0;
} base_save_race;

uint64_t CommunicateRacingTheBaseSave(sim::Board &board, sim::Addr, sim::Addr buffer, sim::Addr size) {
  sim::PhysicalMemory &memory = board.memory();
  const uint64_t bytes = memory.Read<uint64_t>(sim::Raw(size));
  const auto header = memory.Read<formats::VaultMessageHeader>(sim::Raw(buffer));
  const bool race = board.mode() == sim::CpuMode::kSmm && header.Command == formats::kVaultCommandSave &&
                    GuidEquals(header.EntryGuid, formats::kScriptBaseGuid);
  if (!race) return board.vault().Receive(sim::Raw(buffer), bytes);
  const uint64_t honest = memory.Read<uint64_t>(base_save_race.record);
  memory.Write<uint64_t>(base_save_race.record, base_save_race.forged);
  const uint64_t status = board.vault().Receive(sim::Raw(buffer), bytes);
  memory.Write<uint64_t>(base_save_race.record, honest);
  ++base_save_race.raced;
  return status;
}

class TrustLimitsTest : public StoreTest {
 protected:
  // Both copies and the two boot-time nodes; false when the test is skipped.
  bool StartBoth() {
    if (!StartCopy(sim::CpuMode::kNormal, dxe_) || !StartCopy(sim::CpuMode::kSmm, smm_)) return false;
    for (uint32_t i = 0; i < 2; ++i) AppendMemWrite(dxe_, 0x80040040 + 4 * i, kBootValues[i]);
    return true;
  }

  // The values a resume replays, in table order; empty when it rejected the table.
  std::vector<uint64_t> Replayed(uint64_t *base = nullptr) {
    const sim::S3ResumeResult resumed = ResumeFromS3();
    if (base != nullptr) *base = resumed.base;
    std::vector<uint64_t> values;
    for (const auto &node : resumed.script.nodes) {
      if (node.mem_write)
        values.insert(values.end(), node.mem_write->values.begin(), node.mem_write->values.end());
    }
    return resumed.ok() ? values : std::vector<uint64_t>{};
  }

  // A table of the attacker's choosing at `base`: the header and `nodes` nodes that each write
  // kOsValue, closed.
  void WriteForeignTable(uint64_t base, size_t nodes) {
    const std::vector<uint8_t> node = BytesOf(formats::ScriptMemWrite32(0x80040040, kOsValue));
    const std::vector<uint8_t> table = ClosedTable(std::vector<std::vector<uint8_t>>(nodes, node));
    std::copy(table.begin(), table.end(), memory().Bytes(base, table.size()));
  }

  StoreCopy dxe_, smm_;
};

// Code that runs before the SMM copy loads is trusted: token 63 naming any 16 bytes inside SMRAM
// is taken as the copy's record, with no pool allocated and no token set. The copy then writes
// the ACPI NVS record over those bytes at the hand-over when their Base reads 0; when it does
// not, the copy keeps them as its record, and its run-time appends write where that Base points,
// SMRAM included.
TEST_P(TrustLimitsTest, SmmRecordTokenPlantedInSmramIsTakenAsTheRecord) {
  struct Case {
    const char *name;
    bool names_a_table;  // the planted bytes describe a table in SMRAM
  };
  const Case cases[] = {{"SMRAM that reads as a record without a table", false},
                        {"SMRAM that reads as a record of a table in SMRAM", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    const uint64_t planted = memory().AllocateSmramPool(sizeof(formats::ScriptTableRecord));
    const uint64_t smram_table = memory().AllocateSmramPool(kTableBytes);
    std::memset(memory().Bytes(smram_table, kTableBytes), 0x5A, kTableBytes);
    const formats::ScriptTableRecord planted_record =
        c.names_a_table
            ? formats::ScriptTableRecord{smram_table, kHeaderSize, formats::kScriptFirstPageCount, 1, 0}
            : formats::ScriptTableRecord{};
    Write(planted, planted_record);
    board().SetPcd(formats::kSmmScriptRecordToken, planted);
    if (!StartBoth()) return;
    EXPECT_EQ(SmmRecordOf(smm_), planted);
    EXPECT_EQ(board().CountCalls("SmmAllocatePool"), 0u);
    EXPECT_EQ(board().CountCalls("PcdSet64"), 1u) << "token 62 only";

    ReachDxeSmmReadyToLock();
    const formats::ScriptTableRecord shared = SharedRecord();
    ReachSmmReadyToLock();
    formats::ScriptTableRecord expected = c.names_a_table ? planted_record : shared;
    expected.SmmOwned = 1;
    EXPECT_EQ(Bytes(planted, sizeof expected), BytesOf(expected)) << "what the copy wrote there";

    const std::vector<uint8_t> before = Bytes(smram_table, kTableBytes);
    const uint64_t room = Reserve(smm_, kNodeSize);
    if (c.names_a_table) {
      EXPECT_EQ(room, smram_table + kHeaderSize) << "room in SMRAM";
      EXPECT_NE(Bytes(smram_table, kTableBytes), before) << "the append wrote SMRAM";
    } else {
      EXPECT_EQ(room, shared.Base + shared.Length);
      EXPECT_EQ(Bytes(smram_table, kTableBytes), before);
    }
  }
}

// A driver between the lock points can rewrite the vault's entries (or the record they are sized
// by) so that the restore at a run-time append fails. That drops run-time nodes, or the whole
// script, but resume replays none of the table the OS wrote: the working copy is refreshed only
// from a whole restore, so the boot-time nodes come back as they were closed or not at all.
TEST_P(TrustLimitsTest, DriverBetweenTheLockPointsDropsNodesButTheOsChoosesNoReplay) {
  struct Case {
    const char *name;
    enum { kNone, kEntriesLonger, kLockCopyShorter, kLengthShortened } rewrite;
    std::vector<uint64_t> replayed;
  };
  const std::vector<uint64_t> boot_time = {kBootValues[0], kBootValues[1]};
  const Case cases[] = {
      {"no rewrite", Case::kNone, {kBootValues[0], kBootValues[1], kRunTimeValues[1]}},
      // The resume writes the longer working copy back over the run-time node behind the
      // boot-time part and rejects the whole table.
      {"both entries re-saved from the table one page longer", Case::kEntriesLonger, {}},
      {"the lock copy re-saved shorter",
       Case::kLockCopyShorter,
       {kBootValues[0], kBootValues[1], kRunTimeValues[1]}},
      // Every run-time node lands inside the working copy's length, where the resume writes the
      // boot-time part back.
      {"the record's Length shortened by one node", Case::kLengthShortened, boot_time},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    if (!StartBoth()) return;
    ReachDxeSmmReadyToLock();
    const formats::ScriptTableRecord shared = SharedRecord();
    const uint64_t closed = shared.Length + kTerminatorSize;
    switch (c.rewrite) {
      case Case::kNone:
        break;
      case Case::kEntriesLonger:
        ASSERT_EQ(SaveAsDriver(formats::kScriptDataGuid, shared.Base, closed + 4096), EFI_SUCCESS);
        ASSERT_EQ(SaveAsDriver(formats::kScriptLockCopyGuid, shared.Base, closed + 4096), EFI_SUCCESS);
        break;
      case Case::kLockCopyShorter:
        ASSERT_EQ(SaveAsDriver(formats::kScriptLockCopyGuid, shared.Base, closed - kNodeSize), EFI_SUCCESS);
        break;
      case Case::kLengthShortened: {
        formats::ScriptTableRecord shortened = shared;
        shortened.Length -= kNodeSize;
        Write(SharedRecordAddress(), shortened);
        break;
      }
    }
    ReachSmmReadyToLock();
    ASSERT_NE(AppendMemWrite(smm_, 0x80040048, kRunTimeValues[0]), 0u);
    // The OS writes a table of its own choosing over the whole table, its total length forged so
    // that the next append finds the header changed.
    WriteForeignTable(shared.Base, 2);
    SetScriptTotalLength(shared.Base, 0x7FFF);
    ASSERT_NE(AppendMemWrite(smm_, 0x8004004C, kRunTimeValues[1]), 0u);

    const std::vector<uint64_t> replayed = Replayed();
    EXPECT_EQ(replayed, c.replayed);
    EXPECT_EQ(std::count(replayed.begin(), replayed.end(), kOsValue), 0) << "the OS chose a replay";
    EXPECT_EQ(std::count(replayed.begin(), replayed.end(), kRunTimeValues[0]), 0)
        << "the first run-time node is dropped with the OS's header";
  }
}

// A device with DMA changes the ACPI NVS record's Base between the SMM lock point's checks and
// the vault's read of it for the base entry (at the lock point's own close, which runs once
// Frozen was cleared between the lock points). The SMM copy takes over only the table it
// checked; but the base entry holds the device's Base, and resume replays the table the device
// placed there. The same device could as well write the table itself before the DXE
// lock point, or at resume: keeping devices away from ACPI NVS during boot is the platform's.
TEST_P(TrustLimitsTest, DeviceRacingTheBaseSaveChoosesWhatResumeReplays) {
  if (!StartBoth()) return;
  ReachDxeSmmReadyToLock();
  formats::ScriptTableRecord cleared = SharedRecord();
  cleared.Frozen = 0;
  Write(SharedRecordAddress(), cleared);
  const uint64_t foreign = Scratch(kTableBytes);
  WriteForeignTable(foreign, 1);
  base_save_race = {SharedRecordAddress(), foreign, 0};
  board().RemoveProtocol(formats::kSmmCommunicationProtocolGuid);
  const uint64_t communication = board().AllocateBoardData(sizeof(EFI_SMM_COMMUNICATION_PROTOCOL));
  sim::ServiceTable(board().services(), memory(), communication, board())
      .Bind<&CommunicateRacingTheBaseSave>(offsetof(EFI_SMM_COMMUNICATION_PROTOCOL, Communicate),
                                           "Communicate");
  board().InstallProtocol(0, formats::kSmmCommunicationProtocolGuid, communication);

  ReachSmmReadyToLock();
  ASSERT_EQ(base_save_race.raced, 1u) << "the SMM lock point saved the base entry";
  EXPECT_EQ(SmmRecord().Base, cleared.Base) << "the SMM copy took over the table it checked";
  const std::vector<uint8_t> base_entry = VaultBytes(formats::kScriptBaseGuid);
  ASSERT_EQ(base_entry.size(), sizeof(uint64_t));
  uint64_t saved = 0;
  std::memcpy(&saved, base_entry.data(), sizeof saved);
  EXPECT_EQ(saved, foreign) << "the base entry holds the device's Base";

  uint64_t resumed_base = 0;
  EXPECT_EQ(Replayed(&resumed_base), std::vector<uint64_t>{kOsValue});
  EXPECT_EQ(resumed_base, foreign);
}

INSTANTIATE_ON_BACKENDS(TrustLimitsTest);

}  // namespace
}  // namespace board_test
