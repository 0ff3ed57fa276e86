// The store's start-up in each copy, the DXE SMM ready-to-lock notification with its vault
// traffic, and the SMM hand-over.
#include "firmware/smm_communication.h"
#include "firmware/smm_services.h"
#include "firmware/status.h"
#include "sim/formats/guids.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "sim/formats/vault_message.h"
#include "tests/store_fixture.h"

namespace board_test {
namespace {

constexpr uint64_t kDeviceError = STATUS_ERROR_BIT | 7;
// What the store saves under SCRIPT_BASE_GUID: the record's Base field.
constexpr uint64_t kBaseBytes = sizeof(formats::ScriptTableRecord::Base);

// StartCopy hands back no start-up status, so this class adds a way to run the entry point by
// itself and see what it returns, plus a count of SMM notifications per protocol.
class StorePhasesTest : public StoreTest {
 protected:
  // Loads a copy and runs only its start-up, whose status is the store's.
  uint64_t RunDriverStartup(sim::CpuMode mode, const sim::LoadedModule *&module) {
    UseUnitsImage();
    // The pointer leads into the board's own list of modules, which moves as it grows. It holds
    // only until another copy is loaded, so callers load one copy per board and use it at once.
    module = &board().Load(sim::ModuleKind::kPlatformHookDxe, mode);
    const uint64_t startup = RequireSymbol(*module, "DriverStartup");
    // All ones marks a missing symbol and cannot be mistaken for a status the cases expect.
    // Callers must compare with it and return before they look at `module` any further.
    if (startup == 0) return ~0ull;
    return board().CallModule(startup, {module->image_handle, board().system_table()}, mode);
  }
  size_t SmmNotifiesFor(const EFI_GUID &guid) {
    size_t count = 0;
    // The comparison's result is added as a number, so a notification registered twice counts as 2
    // and shows up where a test expects 1.
    for (const auto &notify : board().smm().Notifies()) count += GuidEquals(notify.guid, guid);
    return count;
  }
};

TEST_P(StorePhasesTest, FirstCopyCreatesTheRecordAndArrangesTheDxeNotification) {
  StoreCopy dxe;
  if (!StartCopy(sim::CpuMode::kNormal, dxe)) return;
  const uint64_t record = SharedRecordAddress();
  ASSERT_NE(record, 0u);
  EXPECT_EQ(memory().TypeOf(record), EfiACPIMemoryNVS);
  EXPECT_EQ(memory().Allocations().at(record).pages, 1u);
  EXPECT_LT(record, 0x100000000ull);
  EXPECT_EQ(ActiveRecordOf(dxe), record);
  EXPECT_EQ(Bytes(record, sizeof(formats::ScriptTableRecord)),
            std::vector<uint8_t>(sizeof(formats::ScriptTableRecord), 0));

  EXPECT_EQ(board().CountCalls("CreateEvent"), 1u);
  EXPECT_EQ(board().CountCalls("RegisterProtocolNotify"), 1u);
  EXPECT_EQ(board().CountCalls("SignalEvent"), 1u);
  // The run the signal caused found no lock protocol and changed nothing.
  EXPECT_EQ(Bytes(record, sizeof(formats::ScriptTableRecord)),
            std::vector<uint8_t>(sizeof(formats::ScriptTableRecord), 0));
  EXPECT_TRUE(vault().Messages().empty());

  // Outside SMM: token 63 is never read, and there is no SMM record.
  EXPECT_EQ(board().CountCalls("InSmm"), 1u);
  EXPECT_EQ(board().CountCalls("GetSmstLocation"), 0u);
  EXPECT_EQ(board().CountCalls("PcdGet64"), 1u) << "token 62 only";
  EXPECT_EQ(SmmRecordOf(dxe), 0u);
  EXPECT_FALSE(board().PcdSet(formats::kSmmScriptRecordToken));
}

TEST_P(StorePhasesTest, LockProtocolAlreadyThereFreezesAtStartUp) {
  // The order matters: the lock point is passed before any copy is loaded, so only the start-up's
  // own signal can make this copy notice the protocol.
  ReachDxeSmmReadyToLock();
  StoreCopy dxe;
  if (!StartCopy(sim::CpuMode::kNormal, dxe)) return;
  // The signal's run found the protocol: frozen before any append could be made.
  EXPECT_TRUE(SharedRecord().Frozen);
  // No table exists yet, so of the five messages of a full lock the two table saves drop out. 5 -
  // 2 = 3 remain: two set-attributes and the save of Base.
  EXPECT_EQ(vault().Messages().size(), 3u);
  EXPECT_EQ(Reserve(dxe, kNodeSize), 0u);
}

TEST_P(StorePhasesTest, CopyThatFindsTheRecordArrangesNothing) {
  const uint64_t record = Scratch(4096, 0);
  board().SetPcd(formats::kScriptRecordToken, record);
  StoreCopy dxe;
  if (!StartCopy(sim::CpuMode::kNormal, dxe)) return;
  EXPECT_EQ(ActiveRecordOf(dxe), record);
  EXPECT_EQ(board().CountCalls("AllocatePages"), 0u);
  EXPECT_EQ(board().CountCalls("CreateEvent"), 0u);
  EXPECT_EQ(board().CountCalls("RegisterProtocolNotify"), 0u);
}

TEST_P(StorePhasesTest, NoPageForTheRecordArrangesNothing) {
  board().FailService("AllocatePages", EFI_OUT_OF_RESOURCES);
  const sim::LoadedModule *module = nullptr;
  const uint64_t status = RunDriverStartup(sim::CpuMode::kSmm, module);
  if (status == ~0ull) return;
  EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Read<uint64_t>(RequireSymbol(*module, "ActiveRecord")), 0u);
  EXPECT_EQ(board().CountCalls("CreateEvent"), 0u);
  EXPECT_EQ(board().CountCalls("InSmm"), 0u) << "the SMM half does not run";
  EXPECT_FALSE(board().PcdSet(formats::kScriptRecordToken));
}

TEST_P(StorePhasesTest, SmmHalfOfTheStartUp) {
  struct Case {
    const char *name;
    sim::CpuMode mode;
    const char *failing_service;  // nullptr: none
    bool remove_smm_base;
    bool preset_smm_record;
    uint64_t expected_status;
    bool expects_smm_record;
  };
  const Case cases[] = {
      {"in SMM", sim::CpuMode::kSmm, nullptr, false, false, EFI_SUCCESS, true},
      {"in SMM, token 63 already set", sim::CpuMode::kSmm, nullptr, false, true, EFI_SUCCESS, true},
      {"outside SMM", sim::CpuMode::kNormal, nullptr, false, false, EFI_SUCCESS, false},
      {"no SMM base protocol", sim::CpuMode::kSmm, nullptr, true, false, EFI_SUCCESS, false},
      {"InSmm fails", sim::CpuMode::kSmm, "InSmm", false, false, EFI_SUCCESS, false},
      {"GetSmstLocation fails", sim::CpuMode::kSmm, "GetSmstLocation", false, false, EFI_SUCCESS, false},
      {"no SMRAM pool", sim::CpuMode::kSmm, "SmmAllocatePool", false, false, EFI_OUT_OF_RESOURCES, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    if (c.remove_smm_base) board().RemoveProtocol(formats::kSmmBase2ProtocolGuid);
    if (c.failing_service) board().FailService(c.failing_service, kDeviceError);
    uint64_t preset = 0;
    if (c.preset_smm_record) {
      preset = memory().AllocateSmramPool(sizeof(formats::ScriptTableRecord));
      std::memset(memory().Bytes(preset, sizeof(formats::ScriptTableRecord)), 0x77,
                  sizeof(formats::ScriptTableRecord));
      board().SetPcd(formats::kSmmScriptRecordToken, preset);
    }
    const sim::LoadedModule *module = nullptr;
    const uint64_t status = RunDriverStartup(c.mode, module);
    if (status == ~0ull) return;
    EXPECT_EQ(status, c.expected_status);
    const uint64_t smm_record = Read<uint64_t>(RequireSymbol(*module, "SmmRecord"));
    EXPECT_EQ(smm_record != 0, c.expects_smm_record);
    EXPECT_EQ(SmmNotifiesFor(formats::kSmmReadyToLockProtocolGuid), c.expects_smm_record ? 1u : 0u);
    // The ACPI NVS record stays the active one until the SMM lock point.
    EXPECT_EQ(Read<uint64_t>(RequireSymbol(*module, "ActiveRecord")), SharedRecordAddress());
    if (!c.expects_smm_record) continue;
    EXPECT_EQ(board().GetPcd(formats::kSmmScriptRecordToken), smm_record);
    EXPECT_TRUE(memory().InSmram(smm_record, sizeof(formats::ScriptTableRecord)));
    if (c.preset_smm_record) {
      EXPECT_EQ(smm_record, preset);
      EXPECT_EQ(board().CountCalls("SmmAllocatePool"), 0u);
      EXPECT_EQ(Bytes(smm_record, sizeof(formats::ScriptTableRecord)),
                std::vector<uint8_t>(sizeof(formats::ScriptTableRecord), 0x77))
          << "an existing record is not cleared";
    } else {
      EXPECT_EQ(board().CountCalls("SmmAllocatePool"), 1u);
      EXPECT_EQ(Bytes(smm_record, sizeof(formats::ScriptTableRecord)),
                std::vector<uint8_t>(sizeof(formats::ScriptTableRecord), 0));
    }
  }
}

TEST_P(StorePhasesTest, DxeLockClosesFreezesAndSavesOnce) {
  StoreCopy dxe;
  if (!StartCopy(sim::CpuMode::kNormal, dxe)) return;
  for (uint32_t i = 0; i < 3; ++i) ASSERT_NE(AppendMemWrite(dxe, 0x800F8000 + 4 * i, i), 0u);
  const formats::ScriptTableRecord before = SharedRecord();
  const uint32_t length = before.Length;
  ASSERT_EQ(length, kHeaderSize + 3 * kNodeSize);

  ReachDxeSmmReadyToLock();
  const formats::ScriptTableRecord after = SharedRecord();
  EXPECT_TRUE(after.Frozen);
  EXPECT_FALSE(after.SmmOwned);
  EXPECT_EQ(after.Length, length);
  EXPECT_EQ(Bytes(before.Base + length, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x03}));
  EXPECT_EQ(ScriptTotalLength(before.Base), length + kTerminatorSize);
  const std::vector<std::string> expected = {
      SaveLine(formats::kScriptDataGuid, before.Base, length + kTerminatorSize),
      SetAttributesLine(formats::kScriptDataGuid, formats::kVaultAttributeRestoreInPlace),
      SaveLine(formats::kScriptLockCopyGuid, before.Base, length + kTerminatorSize),
      SaveLine(formats::kScriptBaseGuid, SharedRecordAddress(), kBaseBytes),
      SetAttributesLine(formats::kScriptBaseGuid, formats::kVaultAttributeRestoreInPlace),
  };
  EXPECT_EQ(VaultTraffic(), expected);
  EXPECT_EQ(VaultBytes(formats::kScriptDataGuid), Bytes(before.Base, length + kTerminatorSize));
  EXPECT_EQ(VaultBytes(formats::kScriptLockCopyGuid), Bytes(before.Base, length + kTerminatorSize));
  EXPECT_EQ(VaultBytes(formats::kScriptBaseGuid), Bytes(SharedRecordAddress(), kBaseBytes));

  // Installed again: nothing more is sent. Appends outside SMM are refused from now on.
  ReachDxeSmmReadyToLock();
  EXPECT_EQ(vault().Messages().size(), expected.size());
  const std::vector<uint8_t> table = Bytes(before.Base, length + kTerminatorSize);
  const size_t calls = board().TotalServiceCalls();
  EXPECT_EQ(Reserve(dxe, kNodeSize), 0u);
  EXPECT_EQ(Reserve(dxe, 0), 0u);
  Sync(dxe, before.Base + kHeaderSize);
  EXPECT_EQ(board().TotalServiceCalls(), calls);
  EXPECT_EQ(Bytes(before.Base, length + kTerminatorSize), table);
}

TEST_P(StorePhasesTest, DxeLockWithoutATable) {
  StoreCopy dxe;
  if (!StartCopy(sim::CpuMode::kNormal, dxe)) return;
  ReachDxeSmmReadyToLock();
  EXPECT_TRUE(SharedRecord().Frozen);
  EXPECT_EQ(SharedRecord().Base, 0u);
  // Both saves of the table are refused by the client and never sent; the first set-attributes
  // reaches a vault that holds no such entry.
  const std::vector<std::string> expected = {
      SetAttributesLine(formats::kScriptDataGuid, formats::kVaultAttributeRestoreInPlace, EFI_NOT_FOUND),
      SaveLine(formats::kScriptBaseGuid, SharedRecordAddress(), kBaseBytes),
      SetAttributesLine(formats::kScriptBaseGuid, formats::kVaultAttributeRestoreInPlace),
  };
  EXPECT_EQ(VaultTraffic(), expected);
  EXPECT_EQ(VaultBytes(formats::kScriptBaseGuid), std::vector<uint8_t>(kBaseBytes, 0));
}

TEST_P(StorePhasesTest, FreezeStandsWhenTheVaultFails) {
  struct Case {
    const char *name;
    bool silent;
    bool remove_communication;
  };
  for (const Case &c : {Case{"silent vault", true, false}, Case{"no communication protocol", false, true}}) {
    SCOPED_TRACE(c.name);
    StartOver();
    StoreCopy dxe;
    if (!StartCopy(sim::CpuMode::kNormal, dxe)) return;
    ASSERT_NE(AppendMemWrite(dxe, 0x800F8000, 1), 0u);
    vault().set_silent(c.silent);
    if (c.remove_communication) board().RemoveProtocol(formats::kSmmCommunicationProtocolGuid);
    ReachDxeSmmReadyToLock();
    EXPECT_TRUE(SharedRecord().Frozen);
    EXPECT_TRUE(vault().Entries().empty());
    EXPECT_EQ(Reserve(dxe, kNodeSize), 0u);
  }
}

TEST_P(StorePhasesTest, SmmLockHandsTheStoreToTheSmmRecord) {
  StoreCopy dxe, smm;
  if (!StartCopy(sim::CpuMode::kNormal, dxe) || !StartCopy(sim::CpuMode::kSmm, smm)) return;
  ASSERT_NE(AppendMemWrite(dxe, 0x800F8000, 1), 0u);
  ReachDxeSmmReadyToLock();
  const formats::ScriptTableRecord shared = SharedRecord();
  const size_t messages = vault().Messages().size();

  ReachSmmReadyToLock();
  EXPECT_EQ(vault().Messages().size(), messages) << "the table was saved already";
  const uint64_t smm_record = board().GetPcd(formats::kSmmScriptRecordToken);
  EXPECT_EQ(ActiveRecordOf(smm), smm_record);
  EXPECT_EQ(SmmRecordOf(smm), smm_record);
  formats::ScriptTableRecord expected = shared;
  expected.SmmOwned = 1;
  const formats::ScriptTableRecord taken = SmmRecord();
  EXPECT_EQ(std::memcmp(&taken, &expected, sizeof expected), 0);
  EXPECT_EQ(VaultCopyLengthOf(smm), uint64_t(shared.Length) + kTerminatorSize);
  // The copy outside SMM keeps the frozen ACPI NVS record; nothing changed there.
  EXPECT_EQ(ActiveRecordOf(dxe), SharedRecordAddress());
  EXPECT_EQ(VaultCopyLengthOf(dxe), 0u);
  const formats::ScriptTableRecord after = SharedRecord();
  EXPECT_EQ(std::memcmp(&after, &shared, sizeof shared), 0);
  EXPECT_EQ(Reserve(dxe, kNodeSize), 0u);

  // A second installation finds this copy switched already.
  const uint64_t on_smm_lock = RequireSymbol(smm.module, "OnSmmReadyToLock");
  if (on_smm_lock == 0) return;
  const formats::ScriptTableRecord before_again = SmmRecord();
  EXPECT_EQ(board().CallModule(on_smm_lock, {0, 0, 0}, sim::CpuMode::kSmm), EFI_SUCCESS);
  ReachSmmReadyToLock();
  const formats::ScriptTableRecord after_again = SmmRecord();
  EXPECT_EQ(std::memcmp(&before_again, &after_again, sizeof after_again), 0);
  EXPECT_EQ(vault().Messages().size(), messages);
}

TEST_P(StorePhasesTest, SmmRecordThatHoldsATableIsNotOverwritten) {
  StoreCopy dxe, smm;
  if (!StartCopy(sim::CpuMode::kNormal, dxe)) return;
  ASSERT_NE(AppendMemWrite(dxe, 0x800F8000, 1), 0u);
  // Another SMM copy took the store over first and has since appended to the table.
  const uint64_t other_table = Scratch(4 * 4096);
  const formats::ScriptTableRecord held{other_table, 500, 4, 1, 1};
  const uint64_t smm_record = memory().AllocateSmramPool(sizeof(formats::ScriptTableRecord));
  Write(smm_record, held);
  board().SetPcd(formats::kSmmScriptRecordToken, smm_record);
  if (!StartCopy(sim::CpuMode::kSmm, smm)) return;
  ReachDxeSmmReadyToLock();
  ReachSmmReadyToLock();
  const formats::ScriptTableRecord after = SmmRecord();
  EXPECT_EQ(std::memcmp(&after, &held, sizeof held), 0);
  EXPECT_EQ(ActiveRecordOf(smm), smm_record);
  EXPECT_EQ(VaultCopyLengthOf(smm), 503u);
}

TEST_P(StorePhasesTest, SmmLockBeforeTheDxeLockNeverReachesBootServices) {
  StoreCopy dxe, smm;
  if (!StartCopy(sim::CpuMode::kNormal, dxe) || !StartCopy(sim::CpuMode::kSmm, smm)) return;
  ASSERT_NE(AppendMemWrite(dxe, 0x800F8000, 1), 0u);
  const formats::ScriptTableRecord shared = SharedRecord();
  ReachSmmReadyToLock();
  // Neither closed nor saved; a record that was never frozen is not handed over, so the SMM
  // record keeps Base 0.
  EXPECT_TRUE(vault().Messages().empty());
  EXPECT_EQ(ScriptTotalLength(shared.Base), 0u);
  const formats::ScriptTableRecord taken = SmmRecord();
  EXPECT_EQ(taken.Base, 0u);
  EXPECT_FALSE(taken.Frozen);
  EXPECT_TRUE(taken.SmmOwned);
  EXPECT_EQ(ActiveRecordOf(smm), board().GetPcd(formats::kSmmScriptRecordToken));

  // Its appends give no room and make no service call at all, also where a move would be due;
  // its syncs send nothing.
  const size_t calls = board().TotalServiceCalls();
  const std::vector<uint8_t> table = Bytes(shared.Base, 4 * 4096);
  for (uint8_t size : {uint8_t(0), kNodeSize, uint8_t(255)}) EXPECT_EQ(Reserve(smm, size), 0u);
  Sync(smm, shared.Base + kHeaderSize);
  EXPECT_EQ(board().TotalServiceCalls(), calls);
  EXPECT_EQ(Bytes(shared.Base, 4 * 4096), table);
  EXPECT_EQ(SmmRecord().Length, 0u);
}

TEST_P(StorePhasesTest, TwoSmmCopiesShareTheSmmRecord) {
  StoreCopy dxe, first, second;
  if (!StartCopy(sim::CpuMode::kNormal, dxe) || !StartCopy(sim::CpuMode::kSmm, first) ||
      !StartCopy(sim::CpuMode::kSmm, second)) {
    return;
  }
  EXPECT_EQ(board().CountCalls("SmmAllocatePool"), 1u) << "the second SMM copy finds token 63 set";
  EXPECT_EQ(SmmRecordOf(first), SmmRecordOf(second));
  ASSERT_NE(AppendMemWrite(dxe, 0x800F8000, 1), 0u);
  ReachDxeSmmReadyToLock();
  ReachSmmReadyToLock();
  EXPECT_EQ(ActiveRecordOf(first), SmmRecordOf(first));
  // One lock point switches both copies. Each has its own ActiveRecord variable, but both now
  // point to the one SMM record, so an append through either is seen by the other.
  EXPECT_EQ(ActiveRecordOf(second), SmmRecordOf(first));
  EXPECT_EQ(VaultCopyLengthOf(second), VaultCopyLengthOf(first));
  EXPECT_EQ(VaultCopyLengthOf(first), uint64_t(SharedRecord().Length) + kTerminatorSize);
}

// GoogleTest runs TEST_P bodies only for instantiated suites, so the tests above depend on this
// line.
INSTANTIATE_ON_BACKENDS(StorePhasesTest);

}  // namespace
}  // namespace board_test
