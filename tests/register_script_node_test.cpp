// Slot 9's resume script nodes: one 23-byte memory-write node per register written, appended to
// the shared table at boot time, carrying the register's full address and the value written.
#include <vector>

#include "firmware/status.h"
#include "hookdxe/register_table.h"
#include "scriptstore/script_table.h"
#include "tests/board_fixture.h"

namespace board_test {
namespace {

using sim::RegisterAccessCall;

constexpr uint64_t kTableHeaderSize = 13;

struct MemWrite {
  uint64_t address;
  uint32_t value;
  bool operator==(const MemWrite &) const = default;
};
void PrintTo(const MemWrite &w, std::ostream *out) { *out << std::hex << "0x" << w.address << " <- 0x" << w.value; }

class RegisterScriptNodeTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    StartHookDxe();
    sim::InstallRegisterAccess(board());
  }
  uint64_t ProgramTable(uint64_t selector) { return CallHookSlot(9, {0, selector, 0}); }

  SCRIPT_TABLE_RECORD Record() { return Read<SCRIPT_TABLE_RECORD>(board().GetPcd(62)); }

  // The table's nodes after its header, as the 23-byte memory writes they must all be.
  std::vector<MemWrite> Nodes() {
    const SCRIPT_TABLE_RECORD record = Record();
    std::vector<MemWrite> nodes;
    if (record.Base == 0) return nodes;
    for (uint64_t at = record.Base + kTableHeaderSize; at < record.Base + record.Length;) {
      const auto node = Read<SCRIPT_MEM_WRITE_NODE>(at);
      EXPECT_EQ(node.OpCode, 2u);
      EXPECT_EQ(node.NodeLength, 23u);
      EXPECT_EQ(UINT32(node.Width), 2u);  // a copy: the packed field is misaligned
      EXPECT_EQ(UINT32(node.Count), 1u);
      if (node.NodeLength == 0) break;
      nodes.push_back({node.Address, node.Value});
      at += node.NodeLength;
    }
    return nodes;
  }

  // What REGISTER_ACCESS_PROTOCOL was asked to write, at the addresses it gives those registers.
  std::vector<MemWrite> RegisterWrites() {
    std::vector<MemWrite> writes;
    for (const auto &call : board().register_access().calls) {
      if (call.kind != RegisterAccessCall::kWrite) continue;
      const sim::RegisterMapping where = board().register_access().Find(call.group, call.register_id);
      writes.push_back({sim::EcamAddress(where.at, where.offset), call.value});
    }
    return writes;
  }
};

TEST_P(RegisterScriptNodeTest, NodeHoldsTheFullAddressAndTheNewValue) {
  board().pci().ConfigWrite({0, 8, 1}, 0xA80, 4, 0);  // selector 1's entry 1 then writes its OrValue
  ASSERT_EQ(ProgramTable(1), EFI_SUCCESS);
  const SCRIPT_TABLE_RECORD record = Record();
  ASSERT_EQ(record.Length, kTableHeaderSize + 5 * 23);
  // Entry 1: group 3, register 0x12004A80 at bus 0 device 8 function 1, offset 0xA80.
  EXPECT_EQ(Bytes(record.Base + kTableHeaderSize + 23, 23),
            (std::vector<uint8_t>{0x02, 0x00, 0x17, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80,
                                  0x1A, 0x04, 0x80, 0x00, 0x00, 0x00, 0x00, 0x18, 0x63, 0x8C, 0x31}));
  EXPECT_EQ(Nodes(), RegisterWrites());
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

INSTANTIATE_ON_BACKENDS(RegisterScriptNodeTest);

}  // namespace
}  // namespace board_test
