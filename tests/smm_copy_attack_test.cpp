// Attacks on the SMM copy of the driver by code outside SMM: a DXE driver between the two lock
// points, or the operating system after them, writes what the SMM copy reads. Whatever it writes,
// no SMRAM byte changes but the SMM record's and the SMM copies' own, and no SMRAM byte reaches a
// buffer outside SMRAM.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "firmware/pci.h"
#include "firmware/smm_access.h"
#include "firmware/status.h"
#if defined(BOARD_HAVE_IMAGE_BACKEND)
#include "sim/backends/image/image_backend.h"
#endif
#include "sim/checks/smram_snapshot.h"
#include "sim/core/service_table.h"
#include "sim/formats/guids.h"
#include "sim/formats/lpc_bridge.h"
#include "sim/formats/vault_message.h"
#include "tests/store_fixture.h"

namespace board_test {
namespace {

constexpr uint64_t kTablePages = 4;

// The SMRAM map a test's own EFI_SMM_ACCESS2_PROTOCOL answers (one test at a time).
std::vector<EFI_SMRAM_DESCRIPTOR> answered_smram_map;

uint64_t AnswerSmramMap(sim::Board &board, sim::Addr, sim::Addr size, sim::Addr map) {
  const uint64_t needed = answered_smram_map.size() * sizeof(EFI_SMRAM_DESCRIPTOR);
  const uint64_t room = board.memory().Read<uint64_t>(sim::Raw(size));
  board.memory().Write<uint64_t>(sim::Raw(size), needed);
  if (room < needed) return EFI_BUFFER_TOO_SMALL;
  for (size_t i = 0; i < answered_smram_map.size(); ++i)
    board.memory().Write(sim::Raw(map) + i * sizeof(EFI_SMRAM_DESCRIPTOR), answered_smram_map[i]);
  return EFI_SUCCESS;
}

class SmmCopyAttackTest : public StoreTest {
 protected:
  // An attacker may point what the SMM copy reads where no memory answers: the board reads all
  // ones there, as the hardware does, and the copy must go on.
  void SetUp() override {
    StoreTest::SetUp();
    board().pci().StopAtAbsentMemory(false);
  }

  // Replaces the board's EFI_SMM_ACCESS2_PROTOCOL by one whose GetCapabilities answers `map`.
  void AnswerSmramMapWith(std::vector<EFI_SMRAM_DESCRIPTOR> map) {
    answered_smram_map = std::move(map);
    board().RemoveProtocol(formats::kSmmAccess2ProtocolGuid);
    const uint64_t access = board().AllocateBoardData(sizeof(EFI_SMM_ACCESS2_PROTOCOL));
    sim::ServiceTable(board().services(), memory(), access, board())
        .Unsupported<"TestSmmAccessUnsupported">(0, sizeof(EFI_SMM_ACCESS2_PROTOCOL))
        .Bind<&AnswerSmramMap>(offsetof(EFI_SMM_ACCESS2_PROTOCOL, GetCapabilities), "GetCapabilities");
    board().InstallProtocol(0, formats::kSmmAccess2ProtocolGuid, access);
  }

  // SMRAM as bytes, with what SMM code may change itself blanked out.
  std::vector<uint8_t> Smram() { return sim::SmramOwnBytesBlanked(board()); }

  // Both copies and two boot-time nodes; false when the test is skipped.
  bool StartBoth() {
    if (!StartCopy(sim::CpuMode::kNormal, dxe_) || !StartCopy(sim::CpuMode::kSmm, smm_)) return false;
    for (uint32_t i = 0; i < 2; ++i) AppendMemWrite(dxe_, 0x80040040 + 4 * i, 0x11111111 * (i + 1));
    return true;
  }

  StoreCopy dxe_, smm_;
};

// Attack 1: between the lock points a DXE driver rewrites the ACPI NVS record; the SMM copy takes
// over only a record whose table lies outside SMRAM, below 4 GiB, and holds its Length.
TEST_P(SmmCopyAttackTest, HandOverRefusesARecordThatPointsIntoSmram) {
  struct Case {
    const char *name;
    std::function<void(formats::ScriptTableRecord &, uint64_t smst)> forge;
  };
  const Case cases[] = {
      {"Base moved into SMRAM", [](formats::ScriptTableRecord &r, uint64_t smst) { r.Base = smst; }},
      {"Base moved into SMRAM, Frozen cleared",
       [](formats::ScriptTableRecord &r, uint64_t smst) {
         r.Base = smst;
         r.Frozen = 0;
       }},
      {"table reaches into SMRAM",
       [](formats::ScriptTableRecord &r, uint64_t) { r.Base = sim::kSmramBase - 2 * 4096; }},
      {"PageCount too small for Length", [](formats::ScriptTableRecord &r, uint64_t) { r.PageCount = 1; }},
      {"table above 4 GiB", [](formats::ScriptTableRecord &r, uint64_t) { r.Base = uint64_t(1) << 32; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    if (!StartBoth()) return;
    ReachDxeSmmReadyToLock();
    formats::ScriptTableRecord forged = SharedRecord();
    c.forge(forged, board().smm().smst());
    Write(SharedRecordAddress(), forged);
    const std::vector<uint8_t> smram = Smram();
    const size_t sent = vault().Messages().size();

    ReachSmmReadyToLock();
    EXPECT_EQ(VaultTraffic(sent), std::vector<std::string>{})
        << "the SMM lock point closes and saves nothing";
    EXPECT_EQ(SmmRecord().Base, 0u) << "the SMM record keeps no table";
    EXPECT_TRUE(SmmRecord().SmmOwned);
    EXPECT_EQ(Reserve(smm_, kNodeSize), 0u) << "a run-time append gets no room";
    EXPECT_TRUE(Smram() == smram) << "SMRAM changed";
  }
}

// Found by the store fuzzer: before the hand-over the SMM copy appends through the ACPI NVS record
// as well, so a record moved into SMRAM with Frozen cleared would have its SMM-mode appends write
// nodes into SMRAM. It gets no room, with no service call; an honest record still does.
TEST_P(SmmCopyAttackTest, SmmAppendBeforeTheHandOverWritesNoSmram) {
  if (!StartBoth()) return;
  EXPECT_NE(Reserve(smm_, kNodeSize), 0u) << "an honest record gives room in SMM too";
  ReachDxeSmmReadyToLock();
  formats::ScriptTableRecord forged = SharedRecord();
  forged.Base = board().smm().smst();
  forged.Frozen = 0;
  Write(SharedRecordAddress(), forged);
  const std::vector<uint8_t> smram = Smram();
  const uint64_t calls = board().TotalServiceCalls();
  EXPECT_EQ(Reserve(smm_, kNodeSize), 0u);
  EXPECT_EQ(board().TotalServiceCalls(), calls);
  EXPECT_TRUE(Smram() == smram) << "SMRAM changed";
}

// An honest hand-over is unchanged: the SMM record gets the ACPI NVS record's 16 bytes.
TEST_P(SmmCopyAttackTest, HonestHandOverCopiesTheRecord) {
  if (!StartBoth()) return;
  ReachDxeSmmReadyToLock();
  const formats::ScriptTableRecord shared = SharedRecord();
  ReachSmmReadyToLock();
  formats::ScriptTableRecord expected = shared;
  expected.SmmOwned = 1;
  const formats::ScriptTableRecord taken = SmmRecord();
  EXPECT_EQ(std::memcmp(&taken, &expected, sizeof taken), 0);
  EXPECT_NE(AppendMemWrite(smm_, 0x80040048, 0x33333333), 0u);
}

// Attack 2: a driver sets token 63 before the SMM copy loads. Only a record inside SMRAM is
// taken; anything else is treated as no record at all.
TEST_P(SmmCopyAttackTest, PlantedSmmRecordTokenOutsideSmramIsReplaced) {
  struct Case {
    const char *name;
    bool in_boot_memory;  // else it straddles SMRAM's start
  };
  const Case cases[] = {{"boot-services memory", true}, {"straddles SMRAM's start", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    const uint64_t planted = c.in_boot_memory ? Scratch(16, 0x00) : sim::kSmramBase - 8;
    board().SetPcd(formats::kSmmScriptRecordToken, planted);
    if (!StartCopy(sim::CpuMode::kNormal, dxe_)) return;
    const std::vector<uint8_t> before = Bytes(planted, 16);
    if (!StartCopy(sim::CpuMode::kSmm, smm_)) return;
    const uint64_t record = SmmRecordOf(smm_);
    EXPECT_NE(record, planted);
    EXPECT_TRUE(memory().InSmram(record, sizeof(formats::ScriptTableRecord)));
    EXPECT_EQ(board().GetPcd(formats::kSmmScriptRecordToken), record) << "the token is set again";
    EXPECT_EQ(board().CountCalls("SmmAllocatePool"), 1u);
    AppendMemWrite(dxe_, 0x80040040, 1);
    ReachDxeSmmReadyToLock();
    ReachSmmReadyToLock();
    if (!memory().InSmram(planted, 16))
      EXPECT_EQ(Bytes(planted, 16), before) << "the planted record is not used";
  }
}

// A token 63 inside SMRAM (another SMM copy's record) is still taken as it is.
TEST_P(SmmCopyAttackTest, SmmRecordTokenInsideSmramIsKept) {
  const uint64_t preset = memory().AllocateSmramPool(sizeof(formats::ScriptTableRecord));
  board().SetPcd(formats::kSmmScriptRecordToken, preset);
  if (!StartCopy(sim::CpuMode::kNormal, dxe_) || !StartCopy(sim::CpuMode::kSmm, smm_)) return;
  EXPECT_EQ(SmmRecordOf(smm_), preset);
  EXPECT_EQ(board().CountCalls("SmmAllocatePool"), 0u);
}

// Without EFI_SMM_ACCESS2_PROTOCOL, or when GetCapabilities fails, the SMM copy knows no SMRAM map
// and fails closed: a planted token is replaced and the hand-over copies nothing.
TEST_P(SmmCopyAttackTest, WithoutAnSmramMapTheSmmCopyTrustsNothing) {
  for (const NoSmramMap &c : WaysToHaveNoSmramMap()) {
    SCOPED_TRACE(c.name);
    StartOver();
    c.remove_map(board());
    if (!StartBoth()) return;
    ReachDxeSmmReadyToLock();
    ReachSmmReadyToLock();
    EXPECT_EQ(SmmRecord().Base, 0u);
    EXPECT_EQ(Reserve(smm_, kNodeSize), 0u);
  }
}

// The SMM copy asks for the map once, right after it found the SMM system table; the DXE copy
// never does.
TEST_P(SmmCopyAttackTest, OnlyTheSmmCopyReadsTheSmramMap) {
  if (!StartCopy(sim::CpuMode::kNormal, dxe_)) return;
  EXPECT_EQ(board().CountCalls("GetCapabilities"), 0u);
  if (!StartCopy(sim::CpuMode::kSmm, smm_)) return;
  EXPECT_EQ(board().CountCalls("GetCapabilities"), 1u);
  std::vector<std::string> order;
  for (const sim::ServiceCall &call : board().ServiceCalls()) {
    if (call.name == "GetSmstLocation" || call.name == "GetCapabilities" || call.name == "PcdGet64")
      order.push_back(call.name);
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
            (std::vector<std::string>{"GetSmstLocation", "GetCapabilities", "PcdGet64"}));
}

// The SMM copy's start-up, call by call: the honest boot's traffic plus the one lookup of
// EFI_SMM_ACCESS2_PROTOCOL and its GetCapabilities, right after GetSmstLocation.
TEST_P(SmmCopyAttackTest, SmmCopyStartUpAddsOnlyTheSmramMapLookup) {
  if (!StartCopy(sim::CpuMode::kNormal, dxe_)) return;
  const size_t from = board().ServiceCalls().size();
  if (!StartCopy(sim::CpuMode::kSmm, smm_)) return;
  std::vector<std::string> calls;
  for (size_t i = from; i < board().ServiceCalls().size(); ++i) {
    const sim::ServiceCall &call = board().ServiceCalls()[i];
    calls.push_back(call.name + (call.subject ? " " + hostlib::GuidText(*call.subject) : ""));
  }
  const std::string locate = "LocateProtocol ";
  EXPECT_EQ(calls, (std::vector<std::string>{
                       locate + hostlib::GuidText(formats::kPcdProtocolGuid),
                       "PcdGet64",
                       locate + hostlib::GuidText(formats::kSmmBase2ProtocolGuid),
                       "InSmm",
                       "GetSmstLocation",
                       locate + hostlib::GuidText(formats::kSmmAccess2ProtocolGuid),
                       "GetCapabilities",
                       "PcdGet64",
                       "SmmAllocatePool",
                       "PcdSet64",
                       "SmmRegisterProtocolNotify",
                       "InstallProtocolInterface " + hostlib::GuidText(formats::kPlatformHookProtocolGuid),
                       "CreateEventEx " + hostlib::GuidText(formats::kReadyToBootGroupGuid),
                   }));
}

// Attack 5: a record whose pages cannot hold its Length gives no room, with no service call, in
// both copies.
TEST_P(SmmCopyAttackTest, RecordThatCannotHoldItsTableGivesNoRoom) {
  struct Case {
    const char *name;
    uint16_t page_count;
    uint32_t length;
  };
  const Case cases[] = {
      {"PageCount 1", 1, kHeaderSize},
      {"PageCount 3", 3, kHeaderSize},
      {"Length past the pages", 4, 4 * 4096},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    if (!StartCopy(sim::CpuMode::kNormal, dxe_)) return;
    const uint64_t table = Scratch(kTablePages * 4096, 0x00);
    Write(SharedRecordAddress(), formats::ScriptTableRecord{table, c.length, c.page_count, 0, 0});
    const uint64_t calls = board().TotalServiceCalls();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Reserve(dxe_, 255), 0u);
    EXPECT_EQ(board().TotalServiceCalls(), calls);
    EXPECT_EQ(SharedRecord().Length, c.length);
  }
}

// Attack 3: after the lock the OS points the network device's BAR into SMRAM; the SMM copy's
// slot 4 reads no SMRAM for it, and still gives the command byte back.
TEST_P(SmmCopyAttackTest, StationAddressesInSmmReadNoSmram) {
  if (!StartBoth()) return;
  ReachDxeSmmReadyToLock();
  ReachSmmReadyToLock();
  const uint64_t smst = board().smm().smst();
  struct Case {
    const char *name;
    uint32_t bar[2];
    bool read[2];
  };
  const sim::DefaultDevices devices;
  const Case cases[] = {
      {"honest BARs", {devices.nic_bar0[0], devices.nic_bar0[1]}, {true, true}},
      {"function 0 at the SMM system table", {uint32_t(smst - 0x5400), devices.nic_bar0[1]}, {false, true}},
      {"both at SMRAM's end",
       {uint32_t(sim::kSmramBase + sim::kSmramSize - 0x5400 - 16), uint32_t(sim::kSmramBase - 0x5400)},
       {false, false}},
  };
  const uint8_t bus = devices.secondary_bus;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (uint8_t function = 0; function < 2; ++function)
      board().pci().ConfigWrite({bus, 0, function}, 0x10, 4, c.bar[function]);
    const uint64_t record_a = Scratch(10, 0xEE), record_b = Scratch(7, 0xDD);
    board().log().Clear();
    EXPECT_EQ(CallHookSlot(4, {record_a, record_b}, 1, sim::CpuMode::kSmm), EFI_SUCCESS);
    for (const sim::Access &access : accesses()) {
      if (access.kind == sim::Access::kMemoryRead) EXPECT_FALSE(memory().InSmram(access.address, 1));
    }
    std::vector<uint8_t> a(10, 0xEE), b(7, 0xDD);
    if (c.read[0]) std::copy_n(devices.station_address[0], 6, a.begin() + 4);
    if (c.read[1]) std::copy_n(devices.station_address[1], 6, b.begin() + 1);
    b[0] = 1;
    EXPECT_EQ(Bytes(record_a, 10), a);
    EXPECT_EQ(Bytes(record_b, 7), b);
    for (uint8_t function = 0; function < 2; ++function)
      EXPECT_EQ(board().pci().ConfigRead({bus, 0, function}, 4, 1), devices.nic_command[function]);
  }
}

// The SMM copy's slot 4 checks function 0's window against every range of the map, the board's
// SMRAM first and the range under test last, and refuses the window when the two share a single
// byte; without a map it reads neither window. Function 1's window meets no range.
TEST_P(SmmCopyAttackTest, StationAddressWindowMeetsEachRangeOfTheMap) {
  if (!StartBoth()) return;
  ReachDxeSmmReadyToLock();
  ReachSmmReadyToLock();
  const uint64_t map = RequireSymbol(smm_.module, "SmramMap");
  const uint64_t count = RequireSymbol(smm_.module, "SmramRangeCount");
  if (map == 0 || count == 0) return;
  const EFI_SMRAM_DESCRIPTOR smram = Read<EFI_SMRAM_DESCRIPTOR>(map);
  ASSERT_EQ(smram.PhysicalStart, sim::kSmramBase);
  const sim::DefaultDevices devices;
  const uint64_t windows[2] = {devices.nic_bar0[0] + 0x5400u, devices.nic_bar0[1] + 0x5400u};
  struct Case {
    const char *name;
    uint64_t start, size;  // the range under test, last in the map
    uint64_t ranges;       // the map's length: 0 is no map
    bool read[2];
  };
  const uint64_t w = windows[0];
  const Case cases[] = {
      {"a range ending where the window starts", w - 0x1000, 0x1000, 2, {true, true}},
      {"a range starting where the window ends", w + 6, 0x1000, 2, {true, true}},
      {"a range over the window's first byte", w - 0x1000, 0x1001, 2, {false, true}},
      {"a range over its last byte", w + 5, 0x1000, 2, {false, true}},
      {"a one-byte range inside it", w + 2, 1, 2, {false, true}},
      {"a range around it", w - 0x1000, 0x2000, 2, {false, true}},
      {"a range over its last byte, last of a full map", w + 5, 0x1000, 8, {false, true}},
      {"no map", w + 5, 0x1000, 0, {false, false}},
  };
  const uint8_t bus = devices.secondary_bus;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The board's SMRAM, then ranges far from both windows, then the range under test.
    for (uint64_t i = 0; i < c.ranges; ++i) {
      EFI_SMRAM_DESCRIPTOR range = smram;
      if (i + 1 == c.ranges) {
        range.PhysicalStart = range.CpuStart = c.start;
        range.PhysicalSize = c.size;
      } else if (i != 0) {
        range.PhysicalStart = range.CpuStart = 0x100000 * i;
        range.PhysicalSize = 0x1000;
      }
      Write(map + i * sizeof(EFI_SMRAM_DESCRIPTOR), range);
    }
    Write<uint64_t>(count, c.ranges);
    const uint64_t record_a = Scratch(10, 0xEE), record_b = Scratch(7, 0xDD);
    board().log().Clear();
    EXPECT_EQ(CallHookSlot(4, {record_a, record_b}, 1, sim::CpuMode::kSmm), EFI_SUCCESS);
    // Each window is read whole, in ascending order, or not at all; the command bytes are back.
    std::vector<uint64_t> reads, expected_reads;
    for (const sim::Access &access : accesses()) {
      if (access.kind == sim::Access::kMemoryRead) reads.push_back(access.address);
    }
    const uint64_t destinations[2] = {record_a + 4, record_b + 1};
    const uint8_t fills[2] = {0xEE, 0xDD};
    for (uint8_t function = 0; function < 2; ++function) {
      const uint8_t *station = devices.station_address[function];
      for (uint64_t i = 0; i < 6 && c.read[function]; ++i) expected_reads.push_back(windows[function] + i);
      EXPECT_EQ(Bytes(destinations[function], 6), c.read[function]
                                                      ? std::vector<uint8_t>(station, station + 6)
                                                      : std::vector<uint8_t>(6, fills[function]))
          << "function " << int(function);
      EXPECT_EQ(board().pci().ConfigRead({bus, 0, function}, 4, 1), devices.nic_command[function]);
    }
    EXPECT_EQ(reads, expected_reads);
    EXPECT_EQ(Read<uint8_t>(record_b), 1);
  }
}

// A driver between the lock points re-saves the vault's entries, or shortens the record's Length,
// so that the restore at a run-time append fails; once the OS breaks TotalLength, the working
// copy is left as it was: no update from the table, none longer than the copy was saved with.
TEST_P(SmmCopyAttackTest, FailedRestoreLeavesTheWorkingCopyAsItIs) {
  struct Case {
    const char *name;
    bool resave;  // else the record's Length is shortened by one node
  };
  const Case cases[] = {{"entries re-saved long enough to reach SMRAM from the table", true},
                        {"record's Length shortened", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    if (!StartBoth()) return;
    ReachDxeSmmReadyToLock();
    const formats::ScriptTableRecord shared = SharedRecord();
    ASSERT_LT(shared.Base, sim::kSmramBase);
    if (c.resave) {
      // Bytes of outside memory, as many as lie from the table's start to SMRAM's first page's end.
      const uint64_t reach = sim::kSmramBase + 4096 - shared.Base;
      const uint64_t bytes = Scratch(reach, 0x5C);
      ASSERT_EQ(SaveAsDriver(formats::kScriptDataGuid, bytes, reach), EFI_SUCCESS);
      ASSERT_EQ(SaveAsDriver(formats::kScriptLockCopyGuid, bytes, reach), EFI_SUCCESS);
    } else {
      formats::ScriptTableRecord shortened = shared;
      shortened.Length -= kNodeSize;
      Write(SharedRecordAddress(), shortened);
    }
    ReachSmmReadyToLock();
    const uint64_t copy_length = VaultCopyLengthOf(smm_);
    const std::vector<uint8_t> working = VaultBytes(formats::kScriptDataGuid);
    // The OS writes a table of its own choosing, header included.
    std::memset(memory().Bytes(shared.Base + kHeaderSize, 40), 0xEE, 40);
    SetScriptTotalLength(shared.Base, 0xEEEEEEEE);
    const size_t sent = vault().Messages().size();

    const uint64_t room = Reserve(smm_, kNodeSize);
    EXPECT_EQ(room, shared.Base + SmmRecord().Length - kNodeSize) << "the append goes on";
    for (size_t i = sent; i < vault().Messages().size(); ++i) {
      const sim::VaultMessageRecord &message = vault().Messages()[i];
      if (message.command != formats::kVaultCommandUpdate) continue;
      SCOPED_TRACE(sim::DescribeVaultMessage(message));
      EXPECT_EQ(message.Field("offset"), formats::kScriptTotalLengthOffset) << "only the total length";
      EXPECT_LE(message.Field("length"), copy_length);
    }
    // The working copy is as it was but for the total length.
    std::vector<uint8_t> expected = working;
    const std::vector<uint8_t> now = VaultBytes(formats::kScriptDataGuid);
    ASSERT_EQ(now.size(), expected.size());
    std::copy_n(now.begin() + formats::kScriptTotalLengthOffset, 4,
                expected.begin() + formats::kScriptTotalLengthOffset);
    EXPECT_TRUE(now == expected) << "the working copy changed";
  }
}

// The SMRAM map's edges: a descriptor of size 0 covers nothing and is ignored; one whose end wraps
// past 2^64 makes the map unusable, so the SMM copy then trusts nothing; one that ends exactly at
// 2^64 is a range like any other. A table moved to the SMM system table is never taken over.
TEST_P(SmmCopyAttackTest, SmramMapEdges) {
  constexpr uint64_t kState = 0x2 | 0x8;
  const EFI_SMRAM_DESCRIPTOR smram{sim::kSmramBase, sim::kSmramBase, sim::kSmramSize, kState};
  struct Case {
    const char *name;
    std::function<std::vector<EFI_SMRAM_DESCRIPTOR>(uint64_t table)> map;
    bool forge;  // the table moved to the SMM system table between the lock points
    bool taken;  // the hand-over takes the table
  };
  const Case cases[] = {
      {"SMRAM's range with an end that wraps",
       [&](uint64_t) {
         return std::vector<EFI_SMRAM_DESCRIPTOR>{{sim::kSmramBase, sim::kSmramBase, ~uint64_t(0), kState}};
       },
       true, false},
      {"a far range with an end that wraps, honest table",
       [&](uint64_t) {
         return std::vector<EFI_SMRAM_DESCRIPTOR>{smram, {0x1000, 0x1000, ~uint64_t(0) - 0x800, kState}};
       },
       false, false},
      {"a range of size 0 in the table",
       [&](uint64_t table) {
         return std::vector<EFI_SMRAM_DESCRIPTOR>{smram, {table + 64, table + 64, 0, kState}};
       },
       false, true},
      {"a range ending at 2^64, honest table",
       [&](uint64_t) {
         return std::vector<EFI_SMRAM_DESCRIPTOR>{smram,
                                                  {~uint64_t(0xFFF), ~uint64_t(0xFFF), 0x1000, kState}};
       },
       false, true},
      {"a range ending at 2^64, table moved",
       [&](uint64_t) {
         return std::vector<EFI_SMRAM_DESCRIPTOR>{smram,
                                                  {~uint64_t(0xFFF), ~uint64_t(0xFFF), 0x1000, kState}};
       },
       true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    if (!StartCopy(sim::CpuMode::kNormal, dxe_)) return;
    for (uint32_t i = 0; i < 2; ++i) AppendMemWrite(dxe_, 0x80040040 + 4 * i, 0x11111111 * (i + 1));
    const uint64_t table = SharedRecord().Base;
    AnswerSmramMapWith(c.map(table));
    if (!StartCopy(sim::CpuMode::kSmm, smm_)) return;
    ReachDxeSmmReadyToLock();
    formats::ScriptTableRecord shared = SharedRecord();
    if (c.forge) {
      shared.Base = board().smm().smst();
      Write(SharedRecordAddress(), shared);
    }
    const std::vector<uint8_t> smram_bytes = Smram();
    ReachSmmReadyToLock();
    EXPECT_EQ(SmmRecord().Base, c.taken ? shared.Base : 0u);
    const uint64_t room = Reserve(smm_, kNodeSize);
    EXPECT_EQ(room != 0, c.taken);
    if (room != 0) EXPECT_FALSE(memory().OverlapsSmram(room, kNodeSize));
    EXPECT_TRUE(Smram() == smram_bytes) << "SMRAM changed";
  }
}

// A record or table in the PCI Express configuration window is refused as SMRAM is, before the
// hand-over, at the SMM lock point's own close and at the hand-over: the SMM copy reads and writes
// no configuration register for it (here 00:1f.0's, the LPC bridge's).
TEST_P(SmmCopyAttackTest, TableInTheConfigurationWindowIsRefused) {
  const uint64_t window_table = PcieAddress(formats::kLpcBus, formats::kLpcDevice, formats::kLpcFunction, 0);
  enum Phase { kSmmAppendBeforeTheLock, kLockClose, kHandOver };
  struct Case {
    const char *name;
    Phase phase;
  };
  const Case cases[] = {{"an SMM append before the DXE lock point", kSmmAppendBeforeTheLock},
                        {"the SMM lock point's own close", kLockClose},
                        {"the hand-over", kHandOver}};
  auto lpc_config = [&] {
    std::vector<uint32_t> dwords;
    for (uint32_t offset = 0; offset < 64; offset += 4)
      dwords.push_back(board().pci().ConfigRead(
          {formats::kLpcBus, formats::kLpcDevice, formats::kLpcFunction}, offset, 4));
    return dwords;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    if (!StartBoth()) return;
    if (c.phase != kSmmAppendBeforeTheLock) ReachDxeSmmReadyToLock();
    formats::ScriptTableRecord forged = SharedRecord();
    forged.Base = window_table;
    forged.Length = kHeaderSize;
    if (c.phase != kHandOver) forged.Frozen = 0;
    Write(SharedRecordAddress(), forged);
    const std::vector<uint32_t> config = lpc_config();
    board().log().Clear();

    if (c.phase == kSmmAppendBeforeTheLock) {
      EXPECT_EQ(Reserve(smm_, kNodeSize), 0u) << "no room in the window";
      EXPECT_EQ(SharedRecord().Length, kHeaderSize);
    } else {
      ReachSmmReadyToLock();
      EXPECT_EQ(SmmRecord().Base, 0u) << "the SMM record keeps no table";
      EXPECT_EQ(Reserve(smm_, kNodeSize), 0u) << "a run-time append gets no room";
    }
    for (const sim::Access &access : accesses())
      EXPECT_FALSE(InPcieConfigSpace(access.address) && access.kind >= sim::Access::kMemoryRead)
          << sim::Describe(access);
    EXPECT_EQ(lpc_config(), config);
  }
}

// Where no memory or device answers the OS may point what the SMM copy reads.
constexpr uint32_t kAbsentMemory = 0xC0000000;

// Attack 7: after the lock the OS points function 0's BAR so that its station-address window lies
// where nothing answers. The SMM copy's slot 4 reads all ones there, as on the hardware, marked in
// the log, and goes on with function 1.
TEST_P(SmmCopyAttackTest, StationAddressWindowWhereNothingAnswersReadsAllOnes) {
  if (!StartBoth()) return;
  ReachDxeSmmReadyToLock();
  ReachSmmReadyToLock();
  const sim::DefaultDevices devices;
  const uint8_t bus = devices.secondary_bus;
  board().pci().ConfigWrite({bus, 0, 0}, 0x10, 4, kAbsentMemory - 0x5400);
  const std::vector<uint8_t> smram = Smram();
  const uint64_t record_a = Scratch(10, 0xEE), record_b = Scratch(7, 0xDD);
  board().log().Clear();
  EXPECT_EQ(CallHookSlot(4, {record_a, record_b}, 1, sim::CpuMode::kSmm), EFI_SUCCESS);
  EXPECT_EQ(board().runner().fault(), "");
  std::vector<uint64_t> absent, expected_absent;
  for (const sim::Access &access : accesses()) {
    if (access.absent) absent.push_back(access.address);
  }
  for (uint64_t i = 0; i < 6; ++i) expected_absent.push_back(kAbsentMemory + i);
  EXPECT_EQ(absent, expected_absent);
  std::vector<uint8_t> a(10, 0xEE), b(7, 0xDD);
  std::fill_n(a.begin() + 4, 6, 0xFF);
  std::copy_n(devices.station_address[1], 6, b.begin() + 1);
  b[0] = 1;
  EXPECT_EQ(Bytes(record_a, 10), a);
  EXPECT_EQ(Bytes(record_b, 7), b);
  for (uint8_t function = 0; function < 2; ++function)
    EXPECT_EQ(board().pci().ConfigRead({bus, 0, function}, 4, 1), devices.nic_command[function]);
  EXPECT_TRUE(Smram() == smram) << "SMRAM changed";
}

#if defined(BOARD_HAVE_IMAGE_BACKEND)
// Attack 7, the table: between the lock points a DXE driver moves the ACPI NVS record's table to
// where nothing answers. Through the lock point and run-time appends the SMM copy reads all ones
// there and its writes are lost; it does not stop and changes no SMRAM byte.
TEST_P(SmmCopyAttackTest, TableWhereNothingAnswersStopsNothing) {
  if (!OnImage())
    GTEST_SKIP() << "host-built module code reaches the table through plain pointers, which the board "
                    "cannot answer for";
  if (!StartBoth()) return;
  ReachDxeSmmReadyToLock();
  formats::ScriptTableRecord forged = SharedRecord();
  forged.Base = kAbsentMemory;
  Write(SharedRecordAddress(), forged);
  const std::vector<uint8_t> smram = Smram();
  board().log().Clear();
  ReachSmmReadyToLock();
  for (int i = 0; i < 2; ++i) {
    const uint64_t room = Reserve(smm_, kNodeSize);
    if (room != 0) Sync(smm_, room);
  }
  EXPECT_EQ(board().runner().fault(), "");
  EXPECT_TRUE(Smram() == smram) << "SMRAM changed";
  size_t absent = 0;
  for (const sim::Access &access : accesses()) {
    const bool in_table =
        access.address >= kAbsentMemory && access.address - kAbsentMemory < kTablePages * 4096;
    EXPECT_EQ(access.absent, in_table) << sim::Describe(access);
    absent += access.absent;
  }
  EXPECT_NE(absent, 0u) << "the SMM copy reached the table";
}

// Attack 4: the run-time append reports the total length it computed. A device racing the SMM
// copy rewrites TotalLength right after the copy's close wrote it; what reaches the vault's working
// copy is still Length + 3. Only the emulator can race module code between two of its accesses.
TEST_P(SmmCopyAttackTest, RunTimeAppendReportsTheTotalLengthItComputed) {
  if (!OnImage()) GTEST_SKIP() << "host-built module code cannot be raced between two of its accesses";
  if (!StartBoth()) return;
  ReachDxeSmmReadyToLock();
  ReachSmmReadyToLock();
  const uint64_t base = SmmRecord().Base;
  const uint32_t closed = SmmRecord().Length;
  const uint32_t forged = 0x7FFFFFF0;
  auto &image = static_cast<sim::ImageBackend &>(board().backend());
  std::vector<uint8_t> forged_bytes(4);
  std::memcpy(forged_bytes.data(), &forged, 4);
  image.RaceAfterWrite(base + formats::kScriptTotalLengthOffset, forged_bytes);
  const size_t sent = vault().Messages().size();
  ASSERT_EQ(Reserve(smm_, kNodeSize), base + closed);
  const auto &messages = vault().Messages();
  ASSERT_EQ(messages.size(), sent + 1);
  EXPECT_EQ(messages[sent].Field("offset"), formats::kScriptTotalLengthOffset);
  uint32_t reported = 0;
  std::memcpy(&reported, VaultBytes(formats::kScriptDataGuid).data() + formats::kScriptTotalLengthOffset, 4);
  EXPECT_EQ(reported, closed + kNodeSize + kTerminatorSize);
}

// A device with DMA on the ACPI NVS record: right before module code's `at`-th read of the record
// (counting from 1; 0: never) it writes the record `forge` makes of the honest one over it. The
// SMM copy must read the record once, check that copy and use only it, so a record changed after
// the check's read is never what it uses.
class SmmDoubleFetchTest : public SmmCopyAttackTest {
 protected:
  void RaceRecordReads(std::function<void(formats::ScriptTableRecord &)> forge, size_t at) {
    reads_ = 0;
    const uint64_t record = SharedRecordAddress();
    formats::ScriptTableRecord forged = SharedRecord();
    forge(forged);
    image().HookReads(record, sizeof forged, [this, record, forged, at](uint64_t, uint64_t, int) {
      if (++reads_ == at) Write(record, forged);
    });
  }
  size_t StopRace() {
    image().HookReads(0, 0, nullptr);
    return reads_;
  }
  sim::ImageBackend &image() { return static_cast<sim::ImageBackend &>(board().backend()); }

  // Runs `scenario` once with no race, to count the record's reads, then once for each read with
  // the record forged right before it; `check` runs after each raced run.
  void SweepRecordReads(const std::function<bool()> &setup, const std::function<void()> &scenario,
                        const std::function<void(formats::ScriptTableRecord &)> &forge,
                        const std::function<void()> &check) {
    size_t reads = 0;
    for (size_t at = 0; at == 0 || at <= reads; ++at) {
      SCOPED_TRACE("record forged before read " + std::to_string(at));
      StartOver();
      if (!setup()) return;
      RaceRecordReads(forge, at);
      scenario();
      const size_t seen = StopRace();
      if (at == 0) {
        reads = seen;
        ASSERT_GT(reads, 0u) << "the scenario reads the record";
      } else {
        check();
      }
    }
  }

  size_t reads_ = 0;
};

// An SMM append before the hand-over: the record is forged after its check read. The room stays
// outside SMRAM, no SMRAM byte changes, and no table move copies SMRAM out.
TEST_P(SmmDoubleFetchTest, SmmAppendBeforeTheHandOverUsesTheRecordItChecked) {
  if (!OnImage()) GTEST_SKIP() << "host-built module code cannot be raced between two of its reads";
  struct Case {
    const char *name;
    std::function<void(formats::ScriptTableRecord &)> forge;
  };
  const Case cases[] = {
      {"Base moved to the SMM system table",
       [this](formats::ScriptTableRecord &r) { r.Base = board().smm().smst(); }},
      {"Base moved to SMRAM's start with Length 8192, so the table moves",
       [](formats::ScriptTableRecord &r) {
         r.Base = sim::kSmramBase;
         r.Length = 8192;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> smram;
    std::map<uint64_t, sim::PhysicalMemory::Allocation> allocations;
    uint64_t room = 0;
    SweepRecordReads(
        [&] {
          if (!StartBoth()) return false;
          smram = Smram();
          allocations = memory().Allocations();
          return true;
        },
        [&] {
          room = Reserve(smm_, kNodeSize);
          if (room != 0)
            Write(room, formats::ScriptMemWrite32(0x80040048, 0x33333333));  // as the walker does
        },
        c.forge,
        [&] {
          if (room != 0) EXPECT_FALSE(memory().OverlapsSmram(room, kNodeSize)) << "room in SMRAM";
          EXPECT_TRUE(Smram() == smram) << "SMRAM changed";
          const std::vector<uint8_t> smram_start = Bytes(sim::kSmramBase, 64);
          for (const auto &[base, allocation] : memory().Allocations()) {
            if (allocations.count(base) != 0) continue;
            const std::vector<uint8_t> pages = Bytes(base, allocation.pages * sim::kPageSize);
            EXPECT_EQ(std::search(pages.begin(), pages.end(), smram_start.begin(), smram_start.end()),
                      pages.end())
                << "SMRAM's first bytes copied to new pages at 0x" << std::hex << base;
          }
        });
  }
}

// The SMM lock point's own close, on a record whose Frozen a driver cleared between the lock
// points: the record is forged after its check read. The close writes no SMRAM and every save
// the SMM copy sends names memory outside SMRAM.
TEST_P(SmmDoubleFetchTest, SmmLockCloseUsesTheRecordItChecked) {
  if (!OnImage()) GTEST_SKIP() << "host-built module code cannot be raced between two of its reads";
  struct Case {
    const char *name;
    std::function<void(formats::ScriptTableRecord &)> forge;
  };
  const Case cases[] = {
      {"TotalLength written into the SMM system table",
       [this](formats::ScriptTableRecord &r) {
         r.Base = board().smm().smst();
         r.Length = 0x414141 - kTerminatorSize;
       }},
      {"the lock copy saved from SMRAM's first page",
       [](formats::ScriptTableRecord &r) {
         r.Base = sim::kSmramBase;
         r.Length = 4096 - kTerminatorSize;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> smram;
    size_t sent = 0;
    SweepRecordReads(
        [&] {
          if (!StartBoth()) return false;
          ReachDxeSmmReadyToLock();
          formats::ScriptTableRecord cleared = SharedRecord();
          cleared.Frozen = 0;
          Write(SharedRecordAddress(), cleared);
          smram = Smram();
          sent = vault().Messages().size();
          return true;
        },
        [&] { ReachSmmReadyToLock(); }, c.forge,
        [&] {
          EXPECT_TRUE(Smram() == smram) << "SMRAM changed";
          for (size_t i = sent; i < vault().Messages().size(); ++i) {
            const sim::VaultMessageRecord &message = vault().Messages()[i];
            if (message.command != formats::kVaultCommandSave) continue;
            EXPECT_FALSE(memory().OverlapsSmram(message.Field("buffer"), message.Field("length")))
                << sim::DescribeVaultMessage(message);
          }
          const formats::ScriptTableRecord taken = SmmRecord();
          if (taken.Base != 0)
            EXPECT_FALSE(memory().OverlapsSmram(taken.Base, taken.PageCount * sim::kPageSize))
                << "an SMRAM table taken over";
        });
  }
}

INSTANTIATE_ON_BACKENDS(SmmDoubleFetchTest);
#endif

INSTANTIATE_ON_BACKENDS(SmmCopyAttackTest);

}  // namespace
}  // namespace board_test
