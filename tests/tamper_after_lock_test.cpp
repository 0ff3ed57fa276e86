// The operating system changes the table or the ACPI NVS record after the SMM ready-to-lock point.
// What the next run-time append puts back, and what a resume from S3 replays: the vault's bytes
// where the vault holds them, the table's own bytes where it does not.
#include <functional>

#include "sim/formats/script_table.h"
#include "tests/store_fixture.h"

namespace board_test {
namespace {

constexpr uint32_t kValueOffset = offsetof(formats::ScriptMemWriteNode, Value);
constexpr uint32_t kBootValues[] = {0x11111111, 0x22222222};
constexpr uint32_t kRunTimeValue = 0x33333333;
constexpr uint32_t kForged = 0xBADBAD00;

class TamperAfterLockTest : public StoreTest {
 protected:
  // Both copies, two boot-time nodes, both lock points. False when the test is skipped or, with
  // the reason, failed.
  bool Lock() {
    if (!StartCopy(sim::CpuMode::kNormal, dxe_) || !StartCopy(sim::CpuMode::kSmm, smm_)) return false;
    for (uint32_t i = 0; i < 2; ++i) {
      if (AppendMemWrite(dxe_, 0x80040040 + 4 * i, kBootValues[i]) == 0) {
        ADD_FAILURE() << "boot-time node " << i << " got no room";
        return false;
      }
    }
    if (!LockAndTakeOver()) return false;
    base_ = SmmRecord().Base;
    closed_ = SmmRecord().Length;
    return true;
  }

  // The values a resume replays, in table order; empty when it rejected the table.
  std::vector<uint64_t> Replayed() {
    const sim::S3ResumeResult resumed = ResumeFromS3();
    std::vector<uint64_t> values;
    for (const auto &node : resumed.script.nodes) {
      if (node.mem_write)
        values.insert(values.end(), node.mem_write->values.begin(), node.mem_write->values.end());
    }
    return resumed.ok() ? values : std::vector<uint64_t>{};
  }

  StoreCopy dxe_, smm_;
  uint64_t base_ = 0;
  uint32_t closed_ = 0;  // Length at the close
};

struct TamperCase {
  const char *name;
  // What the OS changes, before and after the run-time append (either may be empty).
  std::function<void(sim::PhysicalMemory &, uint64_t base, uint32_t closed)> before, after;
  std::vector<uint64_t> replayed;
};

TEST_P(TamperAfterLockTest, ResumeReplaysWhatTheVaultHolds) {
  const std::vector<uint64_t> all = {kBootValues[0], kBootValues[1], kRunTimeValue};
  using Memory = sim::PhysicalMemory;
  const TamperCase cases[] = {
      // The header no longer matches: the append puts the copy made at the close back first.
      {"total length",
       [](Memory &m, uint64_t b, uint32_t) {
         m.Write<uint32_t>(b + formats::kScriptTotalLengthOffset, 0x7FFF);
       },
       nullptr, all},
      // The header still matches, so the append does not notice; the resume writes the vault's
      // working copy over the table first.
      {"boot-time node value",
       [](Memory &m, uint64_t b, uint32_t) { m.Write<uint32_t>(b + kHeaderSize + kValueOffset, kForged); },
       nullptr, all},
      {"terminator", [](Memory &m, uint64_t b, uint32_t l) { m.Write<uint32_t>(b + l, 0xEEEEEEEE); }, nullptr,
       all},
      // The vault holds only the first run-time node's head: its body, and everything behind it,
      // is replayed as the table in memory holds it.
      {"run-time node value",
       nullptr,
       [](Memory &m, uint64_t b, uint32_t l) { m.Write<uint32_t>(b + l + kValueOffset, kForged); },
       {kBootValues[0], kBootValues[1], kForged}},
      {"terminator behind a run-time node",
       nullptr,
       [](Memory &m, uint64_t b, uint32_t l) { m.Write<uint8_t>(b + l + kNodeSize, 0x00); },
       {}},
  };
  for (const TamperCase &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    if (!Lock()) return;
    if (c.before) c.before(memory(), base_, closed_);
    const uint64_t room = AppendMemWrite(smm_, 0x80040048, kRunTimeValue);
    EXPECT_EQ(room, base_ + closed_) << "the run-time node goes where the close left the terminator";
    if (c.after) c.after(memory(), base_, closed_);
    EXPECT_EQ(Replayed(), c.replayed);
  }
}

TEST_P(TamperAfterLockTest, HeaderMismatchPutsTheCloseBackBeforeAppending) {
  if (!Lock()) return;
  const std::vector<uint8_t> at_close = Bytes(base_, closed_ + kTerminatorSize);
  Write<uint32_t>(base_ + kHeaderSize + kValueOffset, kForged);  // a node value and ...
  SetScriptTotalLength(base_, 1);                                // ... the total length
  AppendMemWrite(smm_, 0x80040048, kRunTimeValue);
  std::vector<uint8_t> table = Bytes(base_, closed_ + kNodeSize + kTerminatorSize);
  EXPECT_EQ(std::vector<uint8_t>(table.begin() + kHeaderSize, table.begin() + closed_),
            std::vector<uint8_t>(at_close.begin() + kHeaderSize, at_close.begin() + closed_))
      << "the forged node value is gone with the restore";
  EXPECT_EQ(ScriptTotalLength(base_), closed_ + kNodeSize + kTerminatorSize);
  EXPECT_EQ(SmmRecord().Length, closed_ + kNodeSize);
}

// The ACPI NVS record is the operating system's to write after the hand-over; the SMM copy works
// on its own record in SMRAM and neither reads nor writes through the forged one.
TEST_P(TamperAfterLockTest, SmmCopyDoesNotFollowTheAcpiNvsRecord) {
  if (!Lock()) return;
  const uint64_t decoy = Scratch(4 * 4096, 0x00);
  formats::ScriptTableRecord forged = SharedRecord();
  forged.Base = decoy;
  forged.Length = kHeaderSize;
  forged.PageCount = 4;
  forged.SmmOwned = 1;
  Write(SharedRecordAddress(), forged);
  const formats::ScriptTableRecord smm_before = SmmRecord();

  EXPECT_EQ(AppendMemWrite(smm_, 0x80040048, kRunTimeValue), base_ + closed_);
  EXPECT_EQ(Bytes(decoy, 4 * 4096), std::vector<uint8_t>(4 * 4096, 0x00));
  EXPECT_EQ(SmmRecord().Base, smm_before.Base);
  EXPECT_EQ(SmmRecord().Length, closed_ + kNodeSize);
  EXPECT_EQ(Replayed(), (std::vector<uint64_t>{kBootValues[0], kBootValues[1], kRunTimeValue}))
      << "the vault put the record's Base back before the resume read it";
}

// The run-time node's body lies past the vault's working copy, so the OS chooses what it replays.
// Rewritten to a 32-bit write that starts two bytes below SMRAM, it would change SMRAM's first
// two bytes on resume: the board skips every write that touches SMRAM, not only one inside it.
TEST_P(TamperAfterLockTest, ResumeWritesNoByteOfSmramForARewrittenRunTimeNode) {
  if (!Lock()) return;
  const uint64_t node = AppendMemWrite(smm_, 0x80040048, kRunTimeValue);
  ASSERT_EQ(node, base_ + closed_);
  Write(node, formats::ScriptMemWrite32(uint32_t(sim::kSmramBase - 2), 0xDEADBEEF));
  const std::vector<uint8_t> smram = Bytes(sim::kSmramBase, 4);
  const sim::S3ResumeResult resumed = ResumeFromS3();
  ASSERT_TRUE(resumed.ok()) << resumed.error;
  EXPECT_EQ(Bytes(sim::kSmramBase, 4), smram);
  ASSERT_EQ(resumed.skipped.size(), 1u);
  EXPECT_EQ(resumed.skipped[0].reason, sim::SkippedWrite::Reason::kTouchesSmram)
      << sim::DescribeSkippedWrite(resumed.skipped[0]);
}

INSTANTIATE_ON_BACKENDS(TamperAfterLockTest);

}  // namespace
}  // namespace board_test
