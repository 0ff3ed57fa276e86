// The SMM copy's checks at their edges: without an SMRAM map it trusts nothing on any path, a range
// is judged by its last byte as much as by its first, and every limit on the table is exact.
#include <algorithm>
#include <functional>

#include "firmware/status.h"
#include "sim/formats/guids.h"
#include "tests/store_fixture.h"

namespace board_test {
namespace {

constexpr uint64_t kTableBytes = formats::kScriptFirstPageCount * formats::kScriptPageSize;

class SmmCopyLimitsTest : public StoreTest {
 protected:
  // Both copies and two boot-time nodes; false when the test is skipped.
  bool StartBoth() {
    if (!StartCopy(sim::CpuMode::kNormal, dxe_) || !StartCopy(sim::CpuMode::kSmm, smm_)) return false;
    for (uint32_t i = 0; i < 2; ++i) AppendMemWrite(dxe_, 0x800F8000 + 4 * i, 0x11111111 * (i + 1));
    return true;
  }

  // Between the lock points a DXE driver writes `forged` over the ACPI NVS record; then the SMM
  // ready-to-lock point. Answers whether the SMM copy took the record over (the SMM record then
  // holds its 16 bytes); a refusal must leave the SMM record without a table.
  bool HandOver(const std::function<void(formats::ScriptTableRecord &)> &forge) {
    ReachDxeSmmReadyToLock();
    formats::ScriptTableRecord forged = SharedRecord();
    forge(forged);
    Write(SharedRecordAddress(), forged);
    ReachSmmReadyToLock();
    const formats::ScriptTableRecord taken = SmmRecord();
    EXPECT_TRUE(taken.SmmOwned);
    if (taken.Base == 0) return false;
    forged.SmmOwned = 1;
    EXPECT_EQ(std::memcmp(&taken, &forged, sizeof taken), 0) << "the SMM record holds the record's bytes";
    return true;
  }

  // Slot 4 of the SMM copy; answers whether it read each function's station-address window. It
  // reads a window whole or not at all, and gives each function its command byte back.
  std::vector<bool> SmmStationAddressReads() {
    const sim::DefaultDevices devices;
    const uint64_t record_a = Scratch(10, 0xEE), record_b = Scratch(7, 0xDD);
    board().log().Clear();
    EXPECT_EQ(CallHookSlot(4, {record_a, record_b}, 1, sim::CpuMode::kSmm), EFI_SUCCESS);
    const uint64_t windows[2] = {devices.nic_bar0[0] + 0x5400u, devices.nic_bar0[1] + 0x5400u};
    const uint64_t destinations[2] = {record_a + 4, record_b + 1};
    const uint8_t fills[2] = {0xEE, 0xDD};
    std::vector<bool> read;
    for (uint8_t function = 0; function < 2; ++function) {
      size_t reads = 0;
      for (const sim::Access &access : accesses()) {
        if (access.kind == sim::Access::kMemoryRead && access.address - windows[function] < 6) ++reads;
      }
      const uint8_t *station = devices.station_address[function];
      const std::vector<uint8_t> bytes = Bytes(destinations[function], 6);
      EXPECT_TRUE(reads == 0 || reads == 6) << "function " << int(function) << ": " << reads << " reads";
      EXPECT_EQ(bytes, reads == 0 ? std::vector<uint8_t>(6, fills[function])
                                  : std::vector<uint8_t>(station, station + 6))
          << "function " << int(function);
      EXPECT_EQ(board().pci().ConfigRead({devices.secondary_bus, 0, function}, 4, 1),
                devices.nic_command[function]);
      read.push_back(reads != 0);
    }
    return read;
  }

  StoreCopy dxe_, smm_;
};

// Without EFI_SMM_ACCESS2_PROTOCOL, or when GetCapabilities fails, the SMM copy knows no SMRAM map:
// beyond its start-up, its slot 4 reads neither station-address window, and its appends before
// the hand-over get no room, with no service call, before the DXE lock point and between the lock
// points once a driver has cleared Frozen.
TEST_P(SmmCopyLimitsTest, WithoutAnSmramMapNoPathTrustsOutsideMemory) {
  for (const NoSmramMap &c : WaysToHaveNoSmramMap()) {
    SCOPED_TRACE(c.name);
    StartOver();
    c.remove_map(board());
    if (!StartBoth()) return;
    EXPECT_EQ(SmmStationAddressReads(), (std::vector<bool>{false, false}));

    const formats::ScriptTableRecord boot_time = SharedRecord();
    uint64_t calls = board().TotalServiceCalls();
    EXPECT_EQ(Reserve(smm_, kNodeSize), 0u) << "before the DXE lock point";
    EXPECT_EQ(board().TotalServiceCalls(), calls);
    formats::ScriptTableRecord now = SharedRecord();
    EXPECT_EQ(std::memcmp(&now, &boot_time, sizeof now), 0);

    ReachDxeSmmReadyToLock();
    formats::ScriptTableRecord thawed = SharedRecord();
    thawed.Frozen = 0;
    Write(SharedRecordAddress(), thawed);
    calls = board().TotalServiceCalls();
    EXPECT_EQ(Reserve(smm_, kNodeSize), 0u) << "between the lock points, Frozen cleared";
    EXPECT_EQ(board().TotalServiceCalls(), calls);
    now = SharedRecord();
    EXPECT_EQ(std::memcmp(&now, &thawed, sizeof now), 0);
  }
}

// Token 63 is kept only where the record's 16 bytes lie inside one SMRAM range, up to the range's
// last byte: kept, no pool is allocated and the token is not set again; otherwise replaced.
TEST_P(SmmCopyLimitsTest, SmmRecordTokenAtTheEndOfSmram) {
  struct Case {
    const char *name;
    uint64_t planted;
    bool kept;
  };
  const uint64_t end = sim::kSmramBase + sim::kSmramSize;
  const Case cases[] = {
      {"the last 16 bytes of SMRAM", end - 16, true},
      {"starts 8 bytes before SMRAM's end", end - 8, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    board().SetPcd(formats::kSmmScriptRecordToken, c.planted);
    if (!StartCopy(sim::CpuMode::kNormal, dxe_)) return;
    const size_t sets = board().CountCalls("PcdSet64");
    if (!StartCopy(sim::CpuMode::kSmm, smm_)) return;
    const uint64_t record = SmmRecordOf(smm_);
    EXPECT_EQ(record == c.planted, c.kept);
    EXPECT_TRUE(memory().InSmram(record, sizeof(formats::ScriptTableRecord)));
    EXPECT_EQ(board().GetPcd(formats::kSmmScriptRecordToken), record);
    EXPECT_EQ(board().CountCalls("SmmAllocatePool"), c.kept ? 0u : 1u);
    EXPECT_EQ(board().CountCalls("PcdSet64") - sets, c.kept ? 0u : 1u) << "token 63 set again";
  }
}

// The hand-over takes a table over only where all of its pages lie below 4 GiB, the last byte
// included, and only when its Length covers at least the table's header, so that no run-time node
// can land on the header.
TEST_P(SmmCopyLimitsTest, HandOverChecksTheTablesLastByteAndTheHeadersLength) {
  struct Case {
    const char *name;
    std::function<void(formats::ScriptTableRecord &)> forge;
    bool taken;
  };
  const Case cases[] = {
      {"ends exactly at 4 GiB", [](formats::ScriptTableRecord &r) { r.Base = 0xFFFFC000; }, true},
      {"starts below 4 GiB and runs past it", [](formats::ScriptTableRecord &r) { r.Base = 0xFFFFE000; },
       false},
      {"its last page past 4 GiB", [](formats::ScriptTableRecord &r) { r.Base = 0xFFFFD000; }, false},
      {"Length 0", [](formats::ScriptTableRecord &r) { r.Length = 0; }, false},
      {"Length 12", [](formats::ScriptTableRecord &r) { r.Length = kHeaderSize - 1; }, false},
      {"Length 13", [](formats::ScriptTableRecord &r) { r.Length = kHeaderSize; }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    if (!StartBoth()) return;
    const bool taken = HandOver(c.forge);
    EXPECT_EQ(taken, c.taken);
    // A table wrongly taken over past 4 GiB is not appended to: the board would stop at it.
    if (!taken) EXPECT_EQ(Reserve(smm_, kNodeSize), 0u) << "a run-time append gets no room";
  }
}

// Code that ran before the SMM copy loaded pointed token 62 at a record in SMRAM (its table lies
// outside). The SMM copy gives no room through it, and neither closes it at the SMM lock point
// nor takes it over, whether or not it reads as frozen: SMRAM stays as it was.
TEST_P(SmmCopyLimitsTest, SharedRecordTokenIntoSmramIsNeverUsed) {
  for (const bool frozen : {false, true}) {
    SCOPED_TRACE(frozen ? "Frozen set" : "Frozen clear");
    StartOver();
    const uint64_t table = Scratch(kTableBytes, 0x00);
    Write(table, formats::ScriptTableHeader{formats::kScriptTableHeaderOpCode, kHeaderSize, {}, 0, {}});
    const uint64_t planted = memory().AllocateSmramPool(sizeof(formats::ScriptTableRecord));
    Write(planted,
          formats::ScriptTableRecord{table, kHeaderSize, formats::kScriptFirstPageCount, uint8_t(frozen), 0});
    board().SetPcd(formats::kScriptRecordToken, planted);
    if (!StartCopy(sim::CpuMode::kSmm, smm_)) return;
    ASSERT_EQ(ActiveRecordOf(smm_), planted);
    const std::vector<uint8_t> record = Bytes(planted, sizeof(formats::ScriptTableRecord));
    const std::vector<uint8_t> bytes = Bytes(table, kTableBytes);
    const uint64_t calls = board().TotalServiceCalls();

    EXPECT_EQ(Reserve(smm_, kNodeSize), 0u) << "before the hand-over";
    EXPECT_EQ(board().TotalServiceCalls(), calls);
    ReachDxeSmmReadyToLock();
    ReachSmmReadyToLock();
    EXPECT_EQ(VaultTraffic(), std::vector<std::string>{}) << "nothing is closed or saved";
    EXPECT_EQ(Bytes(planted, sizeof(formats::ScriptTableRecord)), record);
    EXPECT_EQ(Bytes(table, kTableBytes), bytes);
    EXPECT_EQ(SmmRecord().Base, 0u) << "the record is not taken over";
    EXPECT_TRUE(SmmRecord().SmmOwned);
    EXPECT_EQ(Reserve(smm_, kNodeSize), 0u) << "after the hand-over";
  }
}

// The table's pages are the limit on both sides, inclusively: once a run-time append has filled
// them exactly, a further node gets no room and only the unchanged total length reaches the
// vault; a record whose table with its terminator fills its pages exactly is taken over.
TEST_P(SmmCopyLimitsTest, FullPagesAreTheExactLimit) {
  if (!StartBoth()) return;
  ASSERT_TRUE(LockAndTakeOver());
  const uint64_t base = SmmRecord().Base;
  for (uint32_t length = SmmRecord().Length; length + kTerminatorSize < kTableBytes;) {
    const uint8_t size = uint8_t(std::min<uint64_t>(255, kTableBytes - kTerminatorSize - length));
    ASSERT_EQ(Reserve(smm_, size), base + length);
    length += size;
  }
  const formats::ScriptTableRecord full = SmmRecord();
  ASSERT_EQ(full.Length + kTerminatorSize, kTableBytes);
  const std::vector<uint8_t> table = Bytes(base, kTableBytes);
  const std::vector<uint8_t> working_copy = VaultBytes(formats::kScriptDataGuid);
  for (const uint8_t size : {uint8_t(1), kNodeSize, uint8_t(255)}) {
    SCOPED_TRACE(int(size));
    const size_t sent = vault().Messages().size();
    EXPECT_EQ(Reserve(smm_, size), 0u);
    EXPECT_EQ(Bytes(base, kTableBytes), table);
    const formats::ScriptTableRecord after = SmmRecord();
    EXPECT_EQ(std::memcmp(&after, &full, sizeof full), 0);
    EXPECT_EQ(VaultBytes(formats::kScriptDataGuid), working_copy);
    ASSERT_EQ(vault().Messages().size(), sent + 1) << "the total length, unchanged";
    EXPECT_EQ(vault().Messages().back().Field("offset"), formats::kScriptTotalLengthOffset);
    EXPECT_EQ(vault().Messages().back().Field("length"), sizeof(uint32_t));
  }
}

TEST_P(SmmCopyLimitsTest, HandOverTakesARecordThatFillsItsPagesExactly) {
  struct Case {
    const char *name;
    uint32_t length;
    bool taken;
  };
  const Case cases[] = {
      {"Length + 3 fills the pages", uint32_t(kTableBytes - kTerminatorSize), true},
      {"one byte more", uint32_t(kTableBytes - kTerminatorSize + 1), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    if (!StartBoth()) return;
    EXPECT_EQ(HandOver([&](formats::ScriptTableRecord &r) { r.Length = c.length; }), c.taken);
  }
}

INSTANTIATE_ON_BACKENDS(SmmCopyLimitsTest);

}  // namespace
}  // namespace board_test
