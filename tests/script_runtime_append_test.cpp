// Appends in SMM after the hand-over: room in the fixed pages, re-termination, the total length
// and the mirrored node head in the vault's working copy, and the restore of the lock copy when
// the table in memory no longer matches the record.
#include "firmware/smm_communication.h"
#include "firmware/status.h"
#include "sim/formats/guids.h"
#include "sim/formats/script_table.h"
#include "sim/formats/vault_message.h"
#include "tests/store_fixture.h"

namespace board_test {
namespace {

class ScriptRuntimeAppendTest : public StoreTest {
 protected:
  // Both copies started, `nodes` boot-time nodes, both lock points passed. False when skipped or,
  // with the reason, failed.
  bool LockWithNodes(int nodes) {
    if (!StartCopy(sim::CpuMode::kNormal, dxe_) || !StartCopy(sim::CpuMode::kSmm, smm_)) return false;
    for (int i = 0; i < nodes; ++i) {
      if (AppendMemWrite(dxe_, 0x800F8000 + 4 * uint32_t(i), uint32_t(i)) == 0) {
        ADD_FAILURE() << "boot-time node " << i;
        return false;
      }
    }
    if (!LockAndTakeOver(nodes > 0)) return false;
    base_ = SmmRecord().Base;
    closed_length_ = SmmRecord().Length;
    return true;
  }
  uint32_t TotalLength() { return ScriptTotalLength(base_); }
  const sim::VaultMessageRecord &LastMessage() { return vault().Messages().back(); }

  StoreCopy dxe_, smm_;
  uint64_t base_ = 0;
  uint32_t closed_length_ = 0;
};

TEST_P(ScriptRuntimeAppendTest, AppendReTerminatesAndReportsTheTotalLength) {
  if (!LockWithNodes(2)) return;
  const uint32_t l = closed_length_;
  ASSERT_EQ(VaultCopyLengthOf(smm_), l + kTerminatorSize);
  const size_t before = vault().Messages().size();

  const uint64_t room = Reserve(smm_, kNodeSize);
  EXPECT_EQ(room, base_ + l);
  EXPECT_EQ(SmmRecord().Length, l + kNodeSize);
  EXPECT_EQ(Bytes(base_ + l + kNodeSize, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x03}));
  EXPECT_EQ(TotalLength(), l + kNodeSize + kTerminatorSize);
  // The working copy's header learns the new total length: the 4 bytes of TotalLength.
  ASSERT_EQ(vault().Messages().size(), before + 1);
  EXPECT_EQ(LastMessage().command, formats::kVaultCommandUpdate);
  EXPECT_TRUE(GuidEquals(LastMessage().entry, formats::kScriptDataGuid));
  EXPECT_EQ(LastMessage().Field("offset"), formats::kScriptTotalLengthOffset);
  EXPECT_EQ(LastMessage().Field("length"), 4u);
  std::vector<uint8_t> data = VaultBytes(formats::kScriptDataGuid);
  ASSERT_EQ(data.size(), l + kTerminatorSize);
  uint32_t reported;
  std::memcpy(&reported, data.data() + formats::kScriptTotalLengthOffset, sizeof reported);
  EXPECT_EQ(reported, l + kNodeSize + kTerminatorSize);

  // The node's head is all that lies within the working copy.
  const std::vector<uint8_t> node = BytesOf(formats::ScriptMemWrite32(0x800F8040, 0x1234));
  std::memcpy(memory().Bytes(room, node.size()), node.data(), node.size());
  Sync(smm_, room);
  ASSERT_EQ(vault().Messages().size(), before + 2);
  EXPECT_EQ(VaultTraffic(before + 1),
            (std::vector<std::string>{UpdateLine(formats::kScriptDataGuid, l, room, kTerminatorSize)}));
  data = VaultBytes(formats::kScriptDataGuid);
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + l, data.end()),
            std::vector<uint8_t>(node.begin(), node.begin() + sizeof(formats::ScriptNodeHead)));

  // The next node starts behind the working copy's end and is not mirrored.
  const uint64_t next = AppendMemWrite(smm_, 0x800F8044, 0x80);
  EXPECT_EQ(next, base_ + l + kNodeSize);
  EXPECT_EQ(TotalLength(), l + 2 * kNodeSize + kTerminatorSize);
  EXPECT_EQ(vault().Messages().size(), before + 3) << "only the total length is reported";
  EXPECT_EQ(LastMessage().Field("offset"), formats::kScriptTotalLengthOffset);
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
      {"a boot-time node", kHeaderSize, copy_length - kHeaderSize},
      {"where the terminator stood", int64_t(copy_length) - kTerminatorSize, kTerminatorSize},
      {"last byte of the copy", int64_t(copy_length) - 1, 1},
      {"at the copy's end", int64_t(copy_length), 0},
      {"behind the copy", int64_t(copy_length) + kNodeSize, 0},
      {"below the table", -kNodeSize, 0},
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
              (std::vector<std::string>{UpdateLine(formats::kScriptDataGuid, uint64_t(c.offset),
                                                   base_ + uint64_t(c.offset), c.mirrored)}));
  }
}

TEST_P(ScriptRuntimeAppendTest, SizeZeroReTerminatesWithoutReporting) {
  if (!LockWithNodes(1)) return;
  const size_t before = vault().Messages().size();
  Write<uint8_t>(base_ + closed_length_, 0x00);  // the terminator's first byte, rewritten below
  SetScriptTotalLength(base_, closed_length_ + kTerminatorSize);
  EXPECT_EQ(Reserve(smm_, 0), base_ + closed_length_);
  EXPECT_EQ(Bytes(base_ + closed_length_, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x03}));
  EXPECT_EQ(SmmRecord().Length, closed_length_);
  EXPECT_EQ(vault().Messages().size(), before);
}

TEST_P(ScriptRuntimeAppendTest, AppendFitsExactlyOrChangesNothing) {
  if (!LockWithNodes(1)) return;
  // Fill all four pages: the run-time path may use the two that boot time kept free. A store that
  // keeps giving room (one whose close is broken, say) fails here rather than looping for ever.
  constexpr uint64_t kPages = formats::kScriptFirstPageCount * formats::kScriptPageSize;
  constexpr int kMostAppends = kPages / 255 + 1;
  for (int appends = 0; Reserve(smm_, 255) != 0; ++appends) {
    ASSERT_LT(appends, kMostAppends) << "the table's four pages took more than " << kMostAppends
                                     << " appends";
  }
  const formats::ScriptTableRecord full = SmmRecord();
  EXPECT_EQ(full.PageCount, formats::kScriptFirstPageCount);
  EXPECT_GT(full.Length + 255u + kTerminatorSize, kPages);
  EXPECT_LE(full.Length + kTerminatorSize, kPages);
  const std::vector<uint8_t> table = Bytes(base_, kPages);
  const size_t before = vault().Messages().size();
  // The node and its terminator may end exactly at the last page's end, and not one byte beyond.
  const uint8_t room_left = uint8_t(kPages - full.Length - kTerminatorSize);
  ASSERT_GT(room_left, 0u);

  EXPECT_EQ(Reserve(smm_, room_left + 1), 0u);
  EXPECT_EQ(Bytes(base_, kPages), table);
  const formats::ScriptTableRecord after = SmmRecord();
  EXPECT_EQ(std::memcmp(&after, &full, sizeof full), 0);
  EXPECT_EQ(board().CountCalls("AllocatePages"), 2u) << "the record's page and the first table only";
  // The unchanged total length is still reported.
  ASSERT_EQ(vault().Messages().size(), before + 1);
  EXPECT_EQ(LastMessage().Field("offset"), formats::kScriptTotalLengthOffset);
  uint32_t reported;
  std::memcpy(&reported, VaultBytes(formats::kScriptDataGuid).data() + formats::kScriptTotalLengthOffset,
              sizeof reported);
  EXPECT_EQ(reported, full.Length + kTerminatorSize);

  EXPECT_EQ(Reserve(smm_, room_left), base_ + full.Length) << "an exact fit";
  EXPECT_EQ(SmmRecord().Length, kPages - kTerminatorSize);
  EXPECT_EQ(Bytes(base_ + kPages - kTerminatorSize, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x03}));
  EXPECT_EQ(TotalLength(), kPages);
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
    StartOver();
    if (!LockWithNodes(2)) return;
    const uint32_t l = closed_length_;
    const std::vector<uint8_t> lock_copy = VaultBytes(formats::kScriptLockCopyGuid);
    // One run-time node, then code outside SMM scribbles over the table and its header.
    ASSERT_NE(AppendMemWrite(smm_, 0x800F8040, 0x400), 0u);
    std::memset(memory().Bytes(base_ + kHeaderSize, 40), 0xEE, 40);
    SetScriptTotalLength(base_, 0xEEEEEEEE);
    vault().set_silent(c.silent);
    if (c.remove_communication) board().RemoveProtocol(formats::kSmmCommunicationProtocolGuid);
    const size_t before = vault().Messages().size();

    const uint64_t room = Reserve(smm_, kNodeSize);
    // The node appended after the lock is dropped: the new room is where the close left the end.
    EXPECT_EQ(room, base_ + l);
    EXPECT_EQ(SmmRecord().Length, l + kNodeSize);
    EXPECT_EQ(TotalLength(), l + kNodeSize + kTerminatorSize);
    EXPECT_EQ(Bytes(base_ + l + kNodeSize, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x03}));
    const std::vector<uint8_t> nodes = Bytes(base_ + kHeaderSize, l - kHeaderSize);
    if (c.silent || c.remove_communication) {
      EXPECT_EQ(nodes[0], 0xEE) << "nothing could be restored";
      continue;
    }
    EXPECT_EQ(nodes, std::vector<uint8_t>(lock_copy.begin() + kHeaderSize, lock_copy.begin() + l));
    const auto &messages = vault().Messages();
    ASSERT_EQ(messages.size(), before + 3);
    EXPECT_EQ(messages[before].command, formats::kVaultCommandRestore);
    EXPECT_TRUE(GuidEquals(messages[before].entry, formats::kScriptLockCopyGuid));
    EXPECT_EQ(messages[before].Field("buffer"), base_);
    EXPECT_EQ(messages[before].Field("length"), l + kTerminatorSize);
    EXPECT_EQ(
        VaultTraffic(before + 1, before + 2),
        (std::vector<std::string>{UpdateLine(formats::kScriptDataGuid, 0, base_, l + kTerminatorSize)}));
    EXPECT_EQ(messages[before + 2].Field("offset"), formats::kScriptTotalLengthOffset);
    // The working copy holds the lock copy again, with the new total length.
    std::vector<uint8_t> expected = lock_copy;
    const uint32_t total = l + kNodeSize + kTerminatorSize;
    std::memcpy(expected.data() + formats::kScriptTotalLengthOffset, &total, sizeof total);
    EXPECT_EQ(VaultBytes(formats::kScriptDataGuid), expected);
  }
}

TEST_P(ScriptRuntimeAppendTest, NoTableAfterBothLocksGivesNoRoom) {
  if (!LockWithNodes(0)) return;
  ASSERT_EQ(SmmRecord().Base, 0u);
  EXPECT_EQ(VaultCopyLengthOf(smm_), kTerminatorSize);
  const size_t calls = board().TotalServiceCalls();
  for (uint8_t size : {uint8_t(0), kNodeSize}) EXPECT_EQ(Reserve(smm_, size), 0u);
  EXPECT_EQ(board().TotalServiceCalls(), calls) << "no vault traffic, no allocation";
  EXPECT_EQ(SmmRecord().Length, 0u);
}

INSTANTIATE_ON_BACKENDS(ScriptRuntimeAppendTest);

}  // namespace
}  // namespace board_test
