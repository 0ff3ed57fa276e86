// Slot 9 and its register walker: the two tables and their token overrides, the per-call lookup
// of REGISTER_ACCESS_PROTOCOL, the device filter, the presence check and read-modify-write.
#include <vector>

#include "firmware/status.h"
#include "hookdxe/register_walker.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/register_table.h"
#include "sim/formats/script_table.h"
#include "tests/board_fixture.h"
#include "tests/table_bytes.h"

namespace board_test {
namespace {

using sim::RegisterAccessCall;

constexpr uint64_t kFirstIgnored = 0xDEADBEEFCAFEF00Dull;
// A table's size is counted in bytes, this many to an entry.
constexpr uint32_t kEntry = sizeof(formats::RegisterTableEntry);
constexpr uint64_t kThirdIgnored = 0x5A;

class RegisterTableTest : public BoardTest {
 protected:
  // Returned by reference because tests replace the map and clear the recorded calls in place.
  sim::RegisterAccess &access() { return board().register_access(); }

  uint64_t ProgramTable(uint64_t selector) {
    return CallHookSlot(formats::kRegisterTableSlot, {kFirstIgnored, selector, kThirdIgnored});
  }

  // Every group of the slot's tables in a function of its own, all registers reading 0, so each
  // write shows the entry's OrValue.
  void MapEveryGroupToItsOwnFunction() {
    access().map.clear();
    for (uint8_t group = 1; group <= 10; ++group) {
      // Group 1 lands on device 17 and group 10 on device 26. None is device 6, so the filter
      // never strikes and every entry of a table gets written.
      const sim::PciLocation at{0, uint8_t(16 + group), 0};
      board().pci().AddFunction(at);
      // These four ids are all that the slot's two tables use, so no entry is left without a
      // mapping.
      for (uint32_t id : {0x12004A80u, 0x12004A84u, 0x12004438u, 0x120043CCu}) {
        access().map.push_back({group, id, at, sim::RegisterOffsetOf(id)});
      }
    }
  }

  // The bytes of the resume script table's nodes, as its record counts them: a node for each
  // register written.
  uint32_t RecordedLength() {
    const uint32_t length =
        Read<formats::ScriptTableRecord>(board().GetPcd(formats::kScriptRecordToken)).Length;
    return length == 0 ? 0 : length - kHeaderSize;  // no table yet
  }

  std::vector<uint32_t> WrittenValues() {
    std::vector<uint32_t> values;
    for (const auto &call : access().calls) {
      // Address calls and reads are recorded in the same list and are dropped here. What remains
      // is in the order of the writes, which is table order.
      if (call.kind == RegisterAccessCall::kWrite) values.push_back(call.value);
    }
    return values;
  }

  // A copy in which the walker is a routine of its own, on both back-ends.
  const sim::LoadedModule &StartWalker() {
    // The image has to be chosen before StartHookDxe loads it. Walk then finds the walker in it by
    // its symbol.
    UseUnitsImage();
    return StartHookDxe();
  }

  // Calls the walker of a copy from StartWalker directly with a table of the test's own.
  void Walk(const sim::LoadedModule &module, uint8_t selector,
            const std::vector<formats::RegisterTableEntry> &table, uint32_t table_size) {
    const uint64_t walker = RequireSymbol(module, "ApplyRegisterTable");
    if (walker == 0) return;
    const uint64_t address = Scratch((table.size() + 1) * kEntry, 0xEE);
    for (size_t i = 0; i < table.size(); ++i) Write(address + kEntry * i, table[i]);
    board().CallModule(walker, {selector, address, table_size}, sim::CpuMode::kNormal);
  }
};

// One token value and the values slot 9 must then write, one per table entry and in table order.
struct OverrideCase {
  const char *name;
  uint8_t selector;
  uint32_t token;
  std::vector<uint32_t> written;
};

const std::vector<uint32_t> kSelectorZeroPlain = {0x000318C6, 0x0C6318C6, 0x000000C6, 0x318C6318,
                                                  0x00000318, 0x0002757F, 0x01D80000, 0x01D80000,
                                                  0x01D80000, 0x01D80000, 0x01D80000, 0x01D80000};
// Differs from the plain list only in entries 1 and 2, the two of group 3: 0x0C6318C6 becomes
// 0x318C6318 and 0x000000C6 becomes 0x00000318, the same values group 7 has in entries 3 and 4.
const std::vector<uint32_t> kSelectorZeroOverridden = {0x000318C6, 0x318C6318, 0x00000318, 0x318C6318,
                                                       0x00000318, 0x0002757F, 0x01D80000, 0x01D80000,
                                                       0x01D80000, 0x01D80000, 0x01D80000, 0x01D80000};
// Token bits 0-2 replace a single value here: 5 changes entry 1 to 0x31831B18, 6 changes entry 3
// to 0x04616318.
const std::vector<uint32_t> kSelectorOnePlain = {0x000C6318, 0x318C6318, 0x00000318, 0x318C6318, 0x00000318};

TEST_P(RegisterTableTest, TokenOverridesSetTheOrValues) {
  const std::vector<OverrideCase> cases = {
      {"selector 0, bits 3-5 = 0", 0, 0x00, kSelectorZeroOverridden},
      {"selector 0, bits 3-5 = 1", 0, 0x08, kSelectorZeroPlain},
      {"selector 0, bits 3-5 = 2", 0, 0x10, kSelectorZeroPlain},
      {"selector 0, bits 3-5 = 3", 0, 0x18, kSelectorZeroPlain},
      {"selector 0, bits 3-5 = 4", 0, 0x20, kSelectorZeroOverridden},
      {"selector 0, bits 3-5 = 5", 0, 0x28, kSelectorZeroOverridden},
      {"selector 0, bits 3-5 = 6", 0, 0x30, kSelectorZeroPlain},
      {"selector 0, bits 3-5 = 7", 0, 0x38, kSelectorZeroOverridden},
      {"selector 0, bits 6-31 ignored", 0, 0xFFFFFFC0, kSelectorZeroOverridden},
      {"selector 0, bits 0-2 ignored", 0, 0x0D, kSelectorZeroPlain},
      {"selector 1, bits 0-2 = 5", 1, 0x05, {0x000C6318, 0x31831B18, 0x00000318, 0x318C6318, 0x00000318}},
      {"selector 1, bits 0-2 = 6", 1, 0x06, {0x000C6318, 0x318C6318, 0x00000318, 0x04616318, 0x00000318}},
      {"selector 1, bits 0-2 = 7", 1, 0x07, kSelectorOnePlain},
      {"selector 1, bits 0-2 = 0", 1, 0x00, kSelectorOnePlain},
      {"selector 1, bits 3-5 ignored", 1, 0x3D, {0x000C6318, 0x31831B18, 0x00000318, 0x318C6318, 0x00000318}},
      {"selector 1, bits 6-31 ignored",
       1,
       0xFFFFFFC6,
       {0x000C6318, 0x318C6318, 0x00000318, 0x04616318, 0x00000318}},
  };
  // One driver for all cases, in an order that alternates overridden and plain tables: an
  // override must not outlive the call that made it.
  StartHookDxe();
  sim::InstallRegisterAccess(board());
  for (const OverrideCase &c : cases) {
    SCOPED_TRACE(c.name);
    MapEveryGroupToItsOwnFunction();
    access().calls.clear();
    board().SetPcd(formats::kPlatformConfigToken, c.token);
    const size_t reads = board().CountCalls("PcdGet32");
    EXPECT_EQ(ProgramTable(c.selector), EFI_SUCCESS);
    EXPECT_EQ(board().CountCalls("PcdGet32") - reads, 2u);
    EXPECT_EQ(WrittenValues(), c.written);
    for (const auto &call : access().calls) EXPECT_EQ(call.selector, c.selector);
  }
}

// Every entry of both tables reaches the walker whole: its group, register id, mask and value,
// in table order. Registers reading all zeros show each OrValue, all ones each AndMask OR OrValue.
TEST_P(RegisterTableTest, EveryEntryReachesTheWalkerWhole) {
  struct Case {
    const char *name;
    uint8_t selector;
    uint32_t token;
    std::vector<formats::RegisterTableEntry> entries;
  };
  // Entries 6 to 11 of selector 0's table differ only in their group.
  auto shared_in = [](uint32_t group) {
    return formats::RegisterTableEntry{group, 0x120043CC, 0x0FF03FFF, 0x01D80000};
  };
  const std::vector<Case> cases = {
      {"selector 0, token 0x08",
       0,
       0x08,
       {{1, 0x12004A80, 0xFFF00000, 0x000318C6},
        {3, 0x12004A80, 0xC0000000, 0x0C6318C6},
        {3, 0x12004A84, 0xFFFFFC00, 0x000000C6},
        {7, 0x12004A80, 0xC0000000, 0x318C6318},
        {7, 0x12004A84, 0xFFFFFC00, 0x00000318},
        {1, 0x12004438, 0xFFFC0000, 0x0002757F},
        shared_in(1),
        shared_in(2),
        shared_in(7),
        shared_in(8),
        shared_in(9),
        shared_in(10)}},
      {"selector 1, token 0",
       1,
       0x00,
       {{1, 0x12004A80, 0xFFF00000, 0x000C6318},
        {3, 0x12004A80, 0xC0000000, 0x318C6318},
        {3, 0x12004A84, 0xFFFFFC00, 0x00000318},
        {7, 0x12004A80, 0xC0000000, 0x318C6318},
        {7, 0x12004A84, 0xFFFFFC00, 0x00000318}}},
  };
  StartHookDxe();
  sim::InstallRegisterAccess(board());
  MapEveryGroupToItsOwnFunction();
  for (const Case &c : cases) {
    for (uint32_t current : {0x00000000u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(current);
      for (const sim::RegisterMapping &mapping : access().map) {
        board().pci().ConfigWrite(mapping.at, mapping.offset, 4, current);
      }
      board().SetPcd(formats::kPlatformConfigToken, c.token);
      access().calls.clear();
      EXPECT_EQ(ProgramTable(c.selector), EFI_SUCCESS);
      std::vector<RegisterAccessCall> expected;
      for (const formats::RegisterTableEntry &e : c.entries) {
        const uint32_t value = (current & e.AndMask) | e.OrValue;
        expected.push_back({RegisterAccessCall::kWrite, c.selector, uint8_t(e.Group), e.RegisterId, value});
      }
      std::vector<RegisterAccessCall> writes;
      for (const auto &call : access().calls) {
        if (call.kind == RegisterAccessCall::kWrite) writes.push_back(call);
      }
      EXPECT_EQ(writes, expected);
    }
  }
}

TEST_P(RegisterTableTest, DefaultMapProgramsReadModifyWriteAndSkipsFilteredAndAbsent) {
  StartHookDxe();
  sim::InstallRegisterAccess(board());
  // Starting the driver makes memory accesses of its own, which would spoil the count of presence
  // reads below.
  board().log().Clear();
  ASSERT_EQ(ProgramTable(0), EFI_SUCCESS);

  // Groups 2 and 8 lie in device 6 function 0, group 9 in an absent function.
  EXPECT_EQ(access().Count(RegisterAccessCall::kAddress), 12u);
  // Twelve entries less the one each of groups 2, 8 and 9. An address is still asked for all
  // twelve, because the filter and the presence check need it.
  EXPECT_EQ(access().Count(RegisterAccessCall::kWrite), 9u);
  const uint32_t power_on = sim::kChipsetPowerOnValue;
  EXPECT_EQ(board().pci().ConfigRead({0, 8, 0}, 0xA80, 4), (power_on & 0xFFF00000) | 0x000318C6);
  EXPECT_EQ(board().pci().ConfigRead({0, 8, 0}, 0x438, 4), (power_on & 0xFFFC0000) | 0x0002757F);
  EXPECT_EQ(board().pci().ConfigRead({0, 9, 1}, 0x3CC, 4), (power_on & 0x0FF03FFF) | 0x01D80000);
  EXPECT_EQ(board().pci().ConfigRead({0, 6, 0}, 0x3CC, 4), power_on);
  // Only presence reads go through the seam: one per entry that passed the filter.
  EXPECT_EQ(accesses().size(), 10u);
  // Twelve entries less the two filtered ones make ten reads. The absent function of group 9 is
  // among them, since only the read reveals that it is absent. Register reads and writes go
  // through the protocol and do not appear here.
  for (const sim::Access &a : accesses()) {
    EXPECT_EQ(a.kind, sim::Access::kMemoryRead);
    EXPECT_EQ(PcieRegister(uint32_t(a.address)), 0u);
  }
}

TEST_P(RegisterTableTest, EachEntryIsAddressedReadThenWritten) {
  StartHookDxe();
  sim::InstallRegisterAccess(board());
  MapEveryGroupToItsOwnFunction();
  // Group 1 is mapped to device 17. The value has bits on both sides of the mask, so the result
  // shows what is kept and what is replaced: 0x12300000 | 0x000C6318 = 0x123C6318.
  board().pci().ConfigWrite({0, 17, 0}, 0xA80, 4, 0x12345678);
  ASSERT_EQ(ProgramTable(1), EFI_SUCCESS);
  // Must stop the test on failure, because the comparison below forms an iterator three calls past
  // the beginning.
  ASSERT_GE(access().calls.size(), 3u);
  // The order is the behaviour: read-modify-write, with the byte set to 4 before each address call.
  const uint32_t written = (0x12345678 & 0xFFF00000) | 0x000C6318;
  // The last field depends on the kind of call: the byte passed in for an address call, the value
  // returned for a read, the value stored for a write.
  EXPECT_EQ(std::vector<RegisterAccessCall>(access().calls.begin(), access().calls.begin() + 3),
            (std::vector<RegisterAccessCall>{{RegisterAccessCall::kAddress, 1, 1, 0x12004A80, 4},
                                             {RegisterAccessCall::kRead, 1, 1, 0x12004A80, 0x12345678},
                                             {RegisterAccessCall::kWrite, 1, 1, 0x12004A80, written}}));
  for (const auto &call : access().calls) {
    if (call.kind == RegisterAccessCall::kAddress) EXPECT_EQ(call.value, 4u);
  }
  EXPECT_EQ(access().Count(RegisterAccessCall::kAddress), 5u);
  EXPECT_EQ(board().pci().ConfigRead({0, 17, 0}, 0xA80, 4), written);
}

// The board's list of selectors is the module's: each one listed walks a table of the listed size
// (every entry asks for its register's address, with that selector), and the first one past the
// list walks none.
TEST_P(RegisterTableTest, ListedSelectorsWalkTablesOfTheirListedSize) {
  StartHookDxe();
  sim::InstallRegisterAccess(board());
  MapEveryGroupToItsOwnFunction();
  for (const formats::RegisterTableSelector &table : formats::kRegisterTableSelectors) {
    SCOPED_TRACE(table.Name);
    access().calls.clear();
    EXPECT_EQ(ProgramTable(table.Selector), EFI_SUCCESS);
    EXPECT_EQ(access().Count(RegisterAccessCall::kAddress), table.EntryCount);
    for (const auto &call : access().calls) EXPECT_EQ(call.selector, table.Selector);
  }
  access().calls.clear();
  EXPECT_EQ(ProgramTable(formats::kFirstSelectorWithoutTable), EFI_SUCCESS);
  EXPECT_TRUE(access().calls.empty());
}

TEST_P(RegisterTableTest, OtherSelectorsReadTheTokenTwiceAndLookForNothing) {
  StartHookDxe();
  sim::InstallRegisterAccess(board());
  ASSERT_EQ(ProgramTable(0), EFI_SUCCESS);  // the PCD protocol is cached from here on
  for (uint64_t selector : {uint64_t(formats::kFirstSelectorWithoutTable), uint64_t(0xFF)}) {
    SCOPED_TRACE(selector);
    board().log().Clear();
    access().calls.clear();
    const size_t locates = board().CountCalls("LocateProtocol");
    const size_t reads = board().CountCalls("PcdGet32");
    EXPECT_EQ(ProgramTable(selector), EFI_SUCCESS);
    EXPECT_EQ(board().CountCalls("PcdGet32") - reads, 2u);
    EXPECT_EQ(board().CountCalls("LocateProtocol"), locates);
    EXPECT_TRUE(access().calls.empty());
    EXPECT_TRUE(accesses().empty());
  }
}

TEST_P(RegisterTableTest, MissingProtocolTouchesNothing) {
  StartHookDxe();
  // Slot 9 reports success even though nothing could be programmed. These calls also get the PCD
  // protocol cached, so the lookup failed further down is the one for REGISTER_ACCESS_PROTOCOL.
  ASSERT_EQ(ProgramTable(0), EFI_SUCCESS);
  ASSERT_EQ(ProgramTable(1), EFI_SUCCESS);
  EXPECT_EQ(accesses().size(), 4u);  // only the start-up's ACPI step

  // Installed, but the lookup answers anything but success: a warning counts as missing too.
  sim::InstallRegisterAccess(board());
  board().log().Clear();
  // Status 1 has the top bit clear, so in UEFI terms it is a warning and not an error. A check for
  // errors alone would let it through and use the protocol pointer.
  for (uint64_t status : {uint64_t(EFI_NOT_FOUND), uint64_t(1)}) {
    // Armed anew in each pass because it affects a single call, which is also why the last call of
    // this test succeeds.
    board().FailService("LocateProtocol", status);
    EXPECT_EQ(ProgramTable(0), EFI_SUCCESS);
  }
  EXPECT_TRUE(access().calls.empty());
  EXPECT_TRUE(accesses().empty());
  // The next call looks again and finds it.
  EXPECT_EQ(ProgramTable(1), EFI_SUCCESS);
  EXPECT_EQ(access().Count(RegisterAccessCall::kAddress), 5u);
}

// The shipped slot, whose walker is inlined: a register of a function that is absent, or whose
// first word reads all ones, is neither read nor written nor recorded, and the entries of the
// other groups still are.
TEST_P(RegisterTableTest, SlotNineSkipsTheRegistersOfAbsentFunctions) {
  struct Case {
    const char *name;
    bool present;
    uint32_t first_word;
  };
  const Case cases[] = {
      {"absent function", false, 0},
      {"first word all ones", true, 0xFFFFFFFF},
  };
  // Selector 0's entries 1 and 2 are group 3's, which MapEveryGroupToItsOwnFunction puts at 0:19:0.
  const sim::PciLocation group_three{0, 19, 0};
  std::vector<uint32_t> others = kSelectorZeroPlain;
  others.erase(others.begin() + 1, others.begin() + 3);
  StartHookDxe();
  sim::InstallRegisterAccess(board());
  board().SetPcd(formats::kPlatformConfigToken, 0x08);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MapEveryGroupToItsOwnFunction();
    board().pci().RemoveFunction(group_three);
    if (c.present) board().pci().AddFunction(group_three);
    board().pci().ConfigWrite(group_three, 0, 4, c.first_word);
    access().calls.clear();
    const uint32_t recorded = RecordedLength();
    EXPECT_EQ(ProgramTable(0), EFI_SUCCESS);
    EXPECT_EQ(WrittenValues(), others);
    for (const auto &call : access().calls) {
      if (call.kind != RegisterAccessCall::kAddress) EXPECT_NE(call.group, 3u);
    }
    EXPECT_EQ(access().Count(RegisterAccessCall::kAddress), kSelectorZeroPlain.size());
    EXPECT_EQ(RecordedLength() - recorded, others.size() * kNodeSize);
  }
}

// The walker is called directly because the slot's tables contain none of the ids on the pass
// list. Each case is one entry mapped to one function, and either the full sequence takes place or
// nothing follows the address call.
TEST_P(RegisterTableTest, DeviceSixFunctionZeroPassesOnlyItsList) {
  struct Case {
    const char *name;
    uint8_t selector;
    uint32_t register_id;
    uint32_t and_mask;
    sim::PciLocation at;
    bool programmed;
  };
  const sim::PciLocation dev6fn0{0, 6, 0}, dev6fn1{0, 6, 1}, dev7fn0{0, 7, 0}, bus3dev6fn0{3, 6, 0};
  std::vector<Case> cases;
  for (uint32_t id : {0x12004480u, 0x12002490u, 0x120044BCu, 0x12004B04u, 0x120043F4u, 0x1200448Cu,
                      0x12004A8Cu, 0x12004A78u}) {
    cases.push_back({"pass list", 0, id, 0xFFFF0000, dev6fn0, true});
  }
  // This id passes or fails by its AndMask. The two cases differ in the lowest bit only,
  // 0xFFF81FFE against 0xFFF81FFF, so the mask has to be compared whole.
  cases.push_back({"0x12004464 with another mask", 1, 0x12004464, 0xFFF81FFE, dev6fn0, true});
  cases.push_back({"0x12004464 with mask 0xFFF81FFF", 1, 0x12004464, 0xFFF81FFF, dev6fn0, false});
  cases.push_back({"a table's id at device 6 function 0", 0, 0x12004A80, 0xFFF00000, dev6fn0, false});
  cases.push_back({"selector 1 filters too", 1, 0x120043CC, 0x0FF03FFF, dev6fn0, false});
  cases.push_back({"bus bits are not looked at", 0, 0x12004A80, 0xFFF00000, bus3dev6fn0, false});
  cases.push_back({"device 6 function 1", 0, 0x12004A80, 0xFFF00000, dev6fn1, true});
  cases.push_back({"device 7 function 0", 0, 0x12004A80, 0xFFF00000, dev7fn0, true});
  cases.push_back({"selector 2 is not filtered", 2, 0x12004A80, 0xFFF00000, dev6fn0, true});

  const sim::LoadedModule &module = StartWalker();
  sim::InstallRegisterAccess(board());
  // Device 6 function 0 on bus 0 is already on the board; the other three must be added, or the
  // presence check would skip them and hide what the filter decided.
  for (const sim::PciLocation &at : {dev6fn1, dev7fn0, bus3dev6fn0}) board().pci().AddFunction(at)[0] = 0x86;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t offset = 0x0C4;
    // The offset is the same for all cases and unrelated to the ids, so the filter can only be
    // going by register id and function.
    access().map = {{3, c.register_id, c.at, offset}};
    access().calls.clear();
    board().log().Clear();
    // The group is 0x103 while the map knows group 3, so the register is found only if the walker
    // passes on the low byte alone.
    Walk(module, c.selector, {{0x103, c.register_id, c.and_mask, 0x00000001}}, kEntry);
    if (HasFatalFailure() || IsSkipped()) return;
    const uint64_t function_base = sim::PcieAddress(c.at, 0);
    if (c.programmed) {
      EXPECT_EQ(
          accesses(),
          (std::vector<sim::Access>{sim::MemRead(function_base, 4, board().pci().ConfigRead(c.at, 0, 4))}));
      EXPECT_EQ(access().Count(RegisterAccessCall::kWrite), 1u);
    } else {
      // Not even the presence read happens, which shows that the filter is applied before it.
      EXPECT_TRUE(accesses().empty());
      EXPECT_EQ(access().Count(RegisterAccessCall::kRead), 0u);
      EXPECT_EQ(access().Count(RegisterAccessCall::kWrite), 0u);
    }
    // The address is asked for every entry, with the low byte of the group.
    EXPECT_EQ(access().Count(RegisterAccessCall::kAddress), 1u);
    // The count above is an EXPECT and does not end the test, so an empty list must not be
    // indexed.
    if (!access().calls.empty()) EXPECT_EQ(access().calls[0].group, 3u);
  }
}

// Only a word with all 32 bits set counts as absent. The case 0xFFFF8086 guards against testing
// just the upper half, and the case 0 against treating an empty word as absent.
TEST_P(RegisterTableTest, PresenceWordOfAllOnesSkipsTheEntry) {
  struct Case {
    const char *name;
    bool present;
    uint32_t first_word;
    bool programmed;
  };
  const Case cases[] = {
      {"absent function", false, 0, false},
      {"present, first word all ones", true, 0xFFFFFFFF, false},
      {"present, first word 0", true, 0x00000000, true},
      {"present, first word 0xFFFF8086", true, 0xFFFF8086, true},
  };
  const sim::LoadedModule &module = StartWalker();
  sim::InstallRegisterAccess(board());
  const sim::PciLocation at{0, 12, 2};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The function is removed first so that no case inherits it from the one before.
    board().pci().RemoveFunction(at);
    if (c.present) board().pci().AddFunction(at);
    board().pci().ConfigWrite(at, 0, 4, c.first_word);
    access().map = {{1, 0x12004A84, at, 0xA84}};
    access().calls.clear();
    board().log().Clear();
    Walk(module, 1, {{1, 0x12004A84, 0xFFFFFC00, 0x318}}, kEntry);
    if (HasFatalFailure() || IsSkipped()) return;
    // The presence read is at the function's first word, not at the register.
    EXPECT_EQ(accesses(), (std::vector<sim::Access>{sim::MemRead(sim::PcieAddress(at, 0), 4,
                                                                 c.present ? c.first_word : 0xFFFFFFFF)}));
    EXPECT_EQ(access().Count(RegisterAccessCall::kRead), c.programmed ? 1u : 0u);
    EXPECT_EQ(access().Count(RegisterAccessCall::kWrite), c.programmed ? 1u : 0u);
  }
}

TEST_P(RegisterTableTest, EntryCountComesFromTheSizeInBytes) {
  struct Case {
    const char *name;
    uint32_t entries_in_memory;
    uint32_t table_size;
    uint32_t walked;
  };
  const Case cases[] = {
      {"empty", 1, 0, 0},
      {"less than one entry", 1, 15, 0},
      {"trailing bytes ignored", 4, 3 * kEntry + 15, 3},
      {"255 entries", 255, 255 * kEntry, 255},
      // More than 255 entries: walked to the end, never wrapping the index back to the start.
      {"256 entries", 256, 256 * kEntry, 256},
      {"300 entries", 300, 300 * kEntry + 8, 300},
  };
  const sim::LoadedModule &module = StartWalker();
  sim::InstallRegisterAccess(board());
  const sim::PciLocation at{0, 8, 0};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<formats::RegisterTableEntry> table;
    for (uint32_t i = 0; i < c.entries_in_memory; ++i) table.push_back({1, 0x12004438, 0, i});
    access().calls.clear();
    const size_t locates = board().CountCalls("LocateProtocol");
    Walk(module, 0, table, c.table_size);
    if (HasFatalFailure() || IsSkipped()) return;
    EXPECT_EQ(board().CountCalls("LocateProtocol") - locates, 1u);
    EXPECT_EQ(access().Count(RegisterAccessCall::kAddress), c.walked);
    EXPECT_EQ(access().Count(RegisterAccessCall::kWrite), c.walked);
    if (c.walked != 0)
      EXPECT_EQ(board().pci().ConfigRead(at, 0x438, 4), c.walked - 1);  // the last entry's value
  }
}

// TEST_P only defines the test bodies. They run once this line supplies the back-ends as
// parameters.
INSTANTIATE_ON_BACKENDS(RegisterTableTest);

}  // namespace
}  // namespace board_test
