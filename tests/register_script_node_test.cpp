// Slot 9's resume script nodes: one 23-byte memory-write node per register written, appended to
// the shared table at boot time, carrying the register's full address and the value written.
#include <vector>

#include "firmware/status.h"
#include "hookdxe/script_mem_write_node.h"
#include "scriptstore/script_table.h"
#include "scriptstore/script_vault_entries.h"
#include "sim/formats/guids.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "sim/services/smm_foundation.h"
#include "tests/board_fixture.h"
#include "tests/table_bytes.h"

namespace board_test {
namespace {

using sim::RegisterAccessCall;

struct MemWrite {
  uint64_t address;
  uint32_t value;
  bool operator==(const MemWrite &) const = default;
};
void PrintTo(const MemWrite &w, std::ostream *out) {
  *out << std::hex << "0x" << w.address << " <- 0x" << w.value;
}

class RegisterScriptNodeTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    StartHookDxe();
    sim::InstallRegisterAccess(board());
  }
  uint64_t ProgramTable(uint64_t selector) { return CallHookSlot(9, {0, selector, 0}); }

  formats::ScriptTableRecord Record() {
    return Read<formats::ScriptTableRecord>(board().GetPcd(formats::kScriptRecordToken));
  }

  // The table's nodes after its header, as the 23-byte memory writes they must all be.
  std::vector<MemWrite> Nodes() {
    const formats::ScriptTableRecord record = Record();
    std::vector<MemWrite> nodes;
    if (record.Base == 0) return nodes;
    for (uint64_t at = record.Base + kHeaderSize; at < record.Base + record.Length;) {
      // Fields of the packed node are copied out before they are compared.
      const auto node = Read<formats::ScriptMemWriteNode>(at);
      const uint32_t op_code = node.OpCode, length = node.NodeLength, width = node.Width, count = node.Count;
      EXPECT_EQ(op_code, formats::kScriptMemWriteOpCode);
      EXPECT_EQ(length, kNodeSize);
      EXPECT_EQ(width, formats::kScriptWidthUint32);
      EXPECT_EQ(count, 1u);
      if (length == 0) break;
      nodes.push_back({node.Address, node.Value});
      at += length;
    }
    return nodes;
  }

  // What REGISTER_ACCESS_PROTOCOL was asked to write, at the addresses it gives those registers.
  std::vector<MemWrite> RegisterWrites() {
    std::vector<MemWrite> writes;
    for (const auto &call : board().register_access().calls) {
      if (call.kind != RegisterAccessCall::kWrite) continue;
      const sim::RegisterMapping where = board().register_access().Find(call.group, call.register_id);
      writes.push_back({sim::PcieAddress(where.at, where.offset), call.value});
    }
    return writes;
  }
};

TEST_P(RegisterScriptNodeTest, NodeHoldsTheFullAddressAndTheNewValue) {
  board().pci().ConfigWrite({0, 8, 1}, 0xA80, 4, 0);  // selector 1's entry 1 then writes its OrValue
  ASSERT_EQ(ProgramTable(1), EFI_SUCCESS);
  const formats::ScriptTableRecord record = Record();
  ASSERT_EQ(record.Length, kHeaderSize + 5 * kNodeSize);
  // Entry 1: group 3, register 0x12004A80 at bus 0 device 8 function 1, offset 0xA80.
  EXPECT_EQ(Bytes(record.Base + kHeaderSize + kNodeSize, kNodeSize),
            (std::vector<uint8_t>{0x02, 0x00, 0x17, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80,
                                  0x1A, 0x04, 0x80, 0x00, 0x00, 0x00, 0x00, 0x18, 0x63, 0x8C, 0x31}));
  EXPECT_EQ(Nodes(), RegisterWrites());
}

TEST_P(RegisterScriptNodeTest, OnlyTheLowHalfOfTheAnsweredAddressCounts) {
  const sim::PciLocation at{0, 8, 0};
  board().register_access().map = {{1, 0x12004A80, at, 0xA80, 0xFFFFFFFF}};
  board().log().Clear();
  ASSERT_EQ(ProgramTable(1), EFI_SUCCESS);  // only entry 0 is mapped to a present function
  const uint64_t address = sim::PcieAddress(at, 0xA80);
  ASSERT_FALSE(accesses().empty());
  EXPECT_EQ(accesses().front(), sim::MemRead(sim::PcieAddress(at, 0), 4, board().pci().ConfigRead(at, 0, 4)));
  EXPECT_EQ(Nodes(), (std::vector<MemWrite>{{address, board().pci().ConfigRead(at, 0xA80, 4)}}));
}

TEST_P(RegisterScriptNodeTest, OnlyWrittenRegistersLeaveNodes) {
  ASSERT_EQ(ProgramTable(0), EFI_SUCCESS);
  // Of selector 0's twelve entries, three lie in device 6 function 0 or in an absent function.
  EXPECT_EQ(RegisterWrites().size(), 9u);
  EXPECT_EQ(Nodes(), RegisterWrites());
}

TEST_P(RegisterScriptNodeTest, NoRoomLeavesTheWriteWithoutANode) {
  // The table does not exist yet: the first append fails to make it, the next one succeeds.
  board().FailService("AllocatePages", EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(ProgramTable(1), EFI_SUCCESS);
  const std::vector<MemWrite> writes = RegisterWrites();
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(Nodes(), std::vector<MemWrite>(writes.begin() + 1, writes.end()));
}

TEST_P(RegisterScriptNodeTest, EveryCallAppendsItsNodesAgain) {
  ASSERT_EQ(ProgramTable(1), EFI_SUCCESS);
  const std::vector<MemWrite> first = RegisterWrites();
  ASSERT_EQ(ProgramTable(1), EFI_SUCCESS);
  std::vector<MemWrite> twice = first;
  twice.insert(twice.end(), first.begin(), first.end());
  EXPECT_EQ(RegisterWrites(), twice);
  EXPECT_EQ(Nodes(), twice);
}

TEST_P(RegisterScriptNodeTest, AfterTheDxeLockRegistersAreWrittenWithoutNodes) {
  ASSERT_EQ(ProgramTable(1), EFI_SUCCESS);
  sim::InstallDxeSmmReadyToLock(board());
  const formats::ScriptTableRecord frozen = Record();
  ASSERT_TRUE(frozen.Frozen);
  const std::vector<uint8_t> table = Bytes(frozen.Base, frozen.Length + kTerminatorSize);
  ASSERT_EQ(ProgramTable(1), EFI_SUCCESS);
  EXPECT_EQ(RegisterWrites().size(), 10u);
  EXPECT_EQ(Record().Length, frozen.Length);
  EXPECT_EQ(Bytes(frozen.Base, frozen.Length + kTerminatorSize), table);
}

TEST_P(RegisterScriptNodeTest, InSmmAfterTheLockNodesAreAppendedAndMirroredWhole) {
  StartHookDxe(sim::CpuMode::kSmm);
  ASSERT_EQ(ProgramTable(1), EFI_SUCCESS);
  sim::InstallDxeSmmReadyToLock(board());
  sim::InstallSmmReadyToLock(board());
  const uint64_t closed_length = Record().Length;
  const uint64_t base = Record().Base;

  board().register_access().calls.clear();
  ASSERT_EQ(CallHookSlot(9, {0, 1, 0}, 1, sim::CpuMode::kSmm), EFI_SUCCESS);
  const std::vector<MemWrite> writes = RegisterWrites();
  ASSERT_EQ(writes.size(), 5u);
  // The run-time nodes lie behind the closed table, which is terminated again behind the last.
  for (size_t i = 0; i < writes.size(); ++i) {
    const auto node = Read<formats::ScriptMemWriteNode>(base + closed_length + kNodeSize * i);
    EXPECT_EQ((MemWrite{node.Address, node.Value}), writes[i]) << "node " << i;
  }
  EXPECT_EQ(Bytes(base + closed_length + 5 * kNodeSize, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x03}));
  // The vault's working copy ends where the terminator stood at the close: it gets the first
  // node's head, which is there only if the node was written before it was synced.
  const sim::VaultEntry *copy = board().vault().Find(formats::kScriptDataGuid);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->bytes.size(), closed_length + kTerminatorSize);
  EXPECT_EQ(std::vector<uint8_t>(copy->bytes.end() - kTerminatorSize, copy->bytes.end()),
            (std::vector<uint8_t>{0x02, 0x00, 0x17}));
}

INSTANTIATE_ON_BACKENDS(RegisterScriptNodeTest);

}  // namespace
}  // namespace board_test
