// Appends in SMM after the hand-over: room in the fixed pages, re-termination, the total length
// and the mirrored node head in the vault's working copy, and the restore of the lock copy when
// the table in memory no longer matches the record.
#include "firmware/smm_communication.h"
#include "firmware/status.h"
#include "scriptstore/vault_message.h"
#include "tests/store_fixture.h"

namespace board_test {
namespace {

class ScriptRuntimeAppendTest : public StoreTest {
 protected:
  // Both copies started, `nodes` boot-time nodes, both lock points passed. False when skipped.
  bool LockWithNodes(int nodes) {
    if (!StartCopy(sim::CpuMode::kNormal, dxe_) || !StartCopy(sim::CpuMode::kSmm, smm_)) return false;
    for (int i = 0; i < nodes; ++i) {
      if (AppendMemWrite(dxe_, 0x800F8000 + 4 * uint32_t(i), uint32_t(i)) == 0) {
        ADD_FAILURE() << "boot-time node " << i;
        return false;
      }
    }
    ReachDxeSmmReadyToLock();
    ReachSmmReadyToLock();
    base_ = SmmRecord().Base;
    closed_length_ = SmmRecord().Length;
    return true;
  }
  uint32_t TotalLength() { return Read<uint32_t>(base_ + 5); }
  const sim::VaultMessageRecord &LastMessage() { return vault().Messages().back(); }

  StoreCopy dxe_, smm_;
  uint64_t base_ = 0;
  uint32_t closed_length_ = 0;
};

TEST_P(ScriptRuntimeAppendTest, AppendReTerminatesAndReportsTheTotalLength) {
  if (!LockWithNodes(2)) return;
  const uint32_t l = closed_length_;
  ASSERT_EQ(VaultCopyLengthOf(smm_), l + 3u);
  const size_t before = vault().Messages().size();

  const uint64_t room = Reserve(smm_, 23);
  EXPECT_EQ(room, base_ + l);
  EXPECT_EQ(SmmRecord().Length, l + 23);
  EXPECT_EQ(Bytes(base_ + l + 23, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x03}));
  EXPECT_EQ(TotalLength(), l + 26);
  // The working copy's header learns the new total length: 4 bytes at offset 5.
  ASSERT_EQ(vault().Messages().size(), before + 1);
  EXPECT_EQ(LastMessage().command, VAULT_COMMAND_UPDATE);
  EXPECT_TRUE(GuidEquals(LastMessage().entry, SCRIPT_DATA_GUID));
  EXPECT_EQ(LastMessage().fields[0], 5u);
  EXPECT_EQ(LastMessage().fields[2], 4u);
  std::vector<uint8_t> data = VaultBytes(SCRIPT_DATA_GUID);
  ASSERT_EQ(data.size(), l + 3u);
  uint32_t reported;
  std::memcpy(&reported, data.data() + 5, 4);
  EXPECT_EQ(reported, l + 26);

  // The node's first 3 bytes are all that lies within the working copy.
  uint8_t node[23] = {0x02, 0x00, 23,   2, 0, 0, 0, 1,    0,    0, 0, 0x40,
                      0x80, 0x0F, 0x80, 0, 0, 0, 0, 0x34, 0x12, 0, 0};
  std::memcpy(memory().Bytes(room, 23), node, 23);
  Sync(smm_, room);
  ASSERT_EQ(vault().Messages().size(), before + 2);
  EXPECT_EQ(VaultTraffic(before + 1), (std::vector<std::string>{UpdateLine(SCRIPT_DATA_GUID, l, room, 3)}));
  data = VaultBytes(SCRIPT_DATA_GUID);
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + l, data.end()), (std::vector<uint8_t>{0x02, 0x00, 23}));

  // The next node starts behind the working copy's end and is not mirrored.
  const uint64_t next = AppendMemWrite(smm_, 0x800F8044, 0x80);
  EXPECT_EQ(next, base_ + l + 23);
  EXPECT_EQ(TotalLength(), l + 49);
  EXPECT_EQ(vault().Messages().size(), before + 3) << "only the total length is reported";
  EXPECT_EQ(LastMessage().fields[0], 5u);
}

TEST_P(ScriptRuntimeAppendTest, SyncMirrorsOnlyWithinTheWorkingCopy) {
  if (!LockWithNodes(1)) return;
  const uint64_t copy_length = VaultCopyLengthOf(smm_);
  struct Case {
    const char *name;
    int64_t offset;     // of the node from Base
    uint64_t mirrored;  // bytes sent, 0 for no message
  };
  const Case cases[] = {
      {"a boot-time node", 13, copy_length - 13},
      {"where the terminator stood", int64_t(copy_length) - 3, 3},
      {"last byte of the copy", int64_t(copy_length) - 1, 1},
      {"at the copy's end", int64_t(copy_length), 0},
      {"behind the copy", int64_t(copy_length) + 23, 0},
      {"below the table", -23, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = vault().Messages().size();
    Sync(smm_, base_ + uint64_t(c.offset));
    if (c.mirrored == 0) {
      EXPECT_EQ(vault().Messages().size(), before);
      continue;
    }
    EXPECT_EQ(VaultTraffic(before),
              (std::vector<std::string>{
                  UpdateLine(SCRIPT_DATA_GUID, uint64_t(c.offset), base_ + uint64_t(c.offset), c.mirrored)}));
  }
}

TEST_P(ScriptRuntimeAppendTest, SizeZeroReTerminatesWithoutReporting) {
  if (!LockWithNodes(1)) return;
  const size_t before = vault().Messages().size();
  Write<uint8_t>(base_ + closed_length_, 0x00);  // the terminator's first byte, rewritten below
  Write<uint32_t>(base_ + 5, closed_length_ + 3);
  EXPECT_EQ(Reserve(smm_, 0), base_ + closed_length_);
  EXPECT_EQ(Bytes(base_ + closed_length_, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x03}));
  EXPECT_EQ(SmmRecord().Length, closed_length_);
  EXPECT_EQ(vault().Messages().size(), before);
}

TEST_P(ScriptRuntimeAppendTest, AppendThatDoesNotFitChangesNothing) {
  if (!LockWithNodes(1)) return;
  // Fill all four pages: the run-time path may use the two that boot time kept free.
  while (Reserve(smm_, 255) != 0) {
  }
  const SCRIPT_TABLE_RECORD full = SmmRecord();
  EXPECT_EQ(full.PageCount, 4u);
  EXPECT_GT(full.Length + 255u + 3, 4u * 4096);
  EXPECT_LE(full.Length + 3u, 4u * 4096);
  const std::vector<uint8_t> table = Bytes(base_, 4 * 4096);
  const size_t before = vault().Messages().size();

  EXPECT_EQ(Reserve(smm_, 255), 0u);
  EXPECT_EQ(Bytes(base_, 4 * 4096), table);
  const SCRIPT_TABLE_RECORD after = SmmRecord();
  EXPECT_EQ(std::memcmp(&after, &full, sizeof full), 0);
  EXPECT_EQ(board().CountCalls("AllocatePages"), 2u) << "the record's page and the first table only";
  // The unchanged total length is still reported.
  ASSERT_EQ(vault().Messages().size(), before + 1);
  EXPECT_EQ(LastMessage().fields[0], 5u);
  uint32_t reported;
  std::memcpy(&reported, VaultBytes(SCRIPT_DATA_GUID).data() + 5, 4);
  EXPECT_EQ(reported, full.Length + 3);
}

TEST_P(ScriptRuntimeAppendTest, HeaderMismatchRestoresTheLockCopy) {
  struct Case {
    const char *name;
    bool silent;
    bool remove_communication;
  };
  const Case cases[] = {
      {"vault answers", false, false},
      {"silent vault", true, false},
      {"no communication protocol", false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (!LockWithNodes(2)) return;
    const uint32_t l = closed_length_;
    const std::vector<uint8_t> lock_copy = VaultBytes(SCRIPT_LOCK_COPY_GUID);
    // One run-time node, then code outside SMM scribbles over the table and its header.
    ASSERT_NE(AppendMemWrite(smm_, 0x800F8040, 0x400), 0u);
    std::memset(memory().Bytes(base_ + 13, 40), 0xEE, 40);
    Write<uint32_t>(base_ + 5, 0xEEEEEEEE);
    vault().set_silent(c.silent);
    if (c.remove_communication) board().RemoveProtocol(EFI_SMM_COMMUNICATION_PROTOCOL_GUID);
    const size_t before = vault().Messages().size();

    const uint64_t room = Reserve(smm_, 23);
    // The node appended after the lock is dropped: the new room is where the close left the end.
    EXPECT_EQ(room, base_ + l);
    EXPECT_EQ(SmmRecord().Length, l + 23);
    EXPECT_EQ(TotalLength(), l + 26);
    EXPECT_EQ(Bytes(base_ + l + 23, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x03}));
    const std::vector<uint8_t> nodes = Bytes(base_ + 13, l - 13);
    if (c.silent || c.remove_communication) {
      EXPECT_EQ(nodes[0], 0xEE) << "nothing could be restored";
      continue;
    }
    EXPECT_EQ(nodes, std::vector<uint8_t>(lock_copy.begin() + 13, lock_copy.begin() + l));
    const auto &messages = vault().Messages();
    ASSERT_EQ(messages.size(), before + 3);
    EXPECT_EQ(messages[before].command, VAULT_COMMAND_RESTORE);
    EXPECT_TRUE(GuidEquals(messages[before].entry, SCRIPT_LOCK_COPY_GUID));
    EXPECT_EQ(messages[before].fields[0], base_);
    EXPECT_EQ(messages[before].fields[1], l + 3u);
    EXPECT_EQ(VaultTraffic(before + 1, before + 2),
              (std::vector<std::string>{UpdateLine(SCRIPT_DATA_GUID, 0, base_, l + 3)}));
    EXPECT_EQ(messages[before + 2].fields[0], 5u);
    // The working copy holds the lock copy again, with the new total length.
    std::vector<uint8_t> expected = lock_copy;
    const uint32_t total = l + 26;
    std::memcpy(expected.data() + 5, &total, 4);
    EXPECT_EQ(VaultBytes(SCRIPT_DATA_GUID), expected);
  }
}

TEST_P(ScriptRuntimeAppendTest, NoTableAfterBothLocksGivesNoRoom) {
  if (!LockWithNodes(0)) return;
  ASSERT_EQ(SmmRecord().Base, 0u);
  EXPECT_EQ(VaultCopyLengthOf(smm_), 3u);
  const size_t calls = board().TotalServiceCalls();
  for (uint8_t size : {uint8_t(0), uint8_t(23)}) EXPECT_EQ(Reserve(smm_, size), 0u);
  EXPECT_EQ(board().TotalServiceCalls(), calls) << "no vault traffic, no allocation";
  EXPECT_EQ(SmmRecord().Length, 0u);
}

INSTANTIATE_ON_BACKENDS(ScriptRuntimeAppendTest);

}  // namespace
}  // namespace board_test
