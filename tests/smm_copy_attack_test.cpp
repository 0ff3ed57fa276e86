// Attacks on the SMM copy of the driver by code outside SMM: a DXE driver between the two lock
// points, or the operating system after them, writes what the SMM copy reads. Whatever it writes,
// no SMRAM byte changes but the SMM record's and the SMM copies' own, and no SMRAM byte reaches a
// buffer outside SMRAM.
#include <functional>

#include "firmware/smm_access.h"
#include "firmware/status.h"
#if defined(BOARD_HAVE_IMAGE_BACKEND)
#include "sim/backends/image/image_backend.h"
#endif
#include "sim/formats/guids.h"
#include "tests/smram_snapshot.h"
#include "tests/store_fixture.h"

namespace board_test {
namespace {

constexpr uint64_t kTablePages = 4;

class SmmCopyAttackTest : public StoreTest {
 protected:
  // An attacker may point what the SMM copy reads where no memory answers: the board reads all
  // ones there, as the hardware does, and the copy must go on.
  void SetUp() override {
    StoreTest::SetUp();
    board().pci().StopAtAbsentMemory(false);
  }

  // SMRAM as bytes, with what SMM code may change itself blanked out.
  std::vector<uint8_t> Smram() { return SmramOwnBytesBlanked(board()); }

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
    std::function<void(board::ScriptTableRecord &, uint64_t smst)> forge;
  };
  const Case cases[] = {
      {"Base moved into SMRAM", [](board::ScriptTableRecord &r, uint64_t smst) { r.Base = smst; }},
      {"Base moved into SMRAM, Frozen cleared",
       [](board::ScriptTableRecord &r, uint64_t smst) {
         r.Base = smst;
         r.Frozen = 0;
       }},
      {"table reaches into SMRAM",
       [](board::ScriptTableRecord &r, uint64_t) { r.Base = sim::kSmramBase - 2 * 4096; }},
      {"PageCount too small for Length", [](board::ScriptTableRecord &r, uint64_t) { r.PageCount = 1; }},
      {"table above 4 GiB", [](board::ScriptTableRecord &r, uint64_t) { r.Base = uint64_t(1) << 32; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (!StartBoth()) return;
    ReachDxeSmmReadyToLock();
    board::ScriptTableRecord forged = SharedRecord();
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
  board::ScriptTableRecord forged = SharedRecord();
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
  const board::ScriptTableRecord shared = SharedRecord();
  ReachSmmReadyToLock();
  board::ScriptTableRecord expected = shared;
  expected.SmmOwned = 1;
  const board::ScriptTableRecord taken = SmmRecord();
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
    TearDown();
    SetUp();
    const uint64_t planted = c.in_boot_memory ? Scratch(16, 0x00) : sim::kSmramBase - 8;
    board().SetPcd(board::kSmmScriptRecordToken, planted);
    if (!StartCopy(sim::CpuMode::kNormal, dxe_)) return;
    const std::vector<uint8_t> before = Bytes(planted, 16);
    if (!StartCopy(sim::CpuMode::kSmm, smm_)) return;
    const uint64_t record = SmmRecordOf(smm_);
    EXPECT_NE(record, planted);
    EXPECT_TRUE(memory().InSmram(record, sizeof(board::ScriptTableRecord)));
    EXPECT_EQ(board().GetPcd(board::kSmmScriptRecordToken), record) << "the token is set again";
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
  const uint64_t preset = memory().AllocateSmramPool(sizeof(board::ScriptTableRecord));
  board().SetPcd(board::kSmmScriptRecordToken, preset);
  if (!StartCopy(sim::CpuMode::kNormal, dxe_) || !StartCopy(sim::CpuMode::kSmm, smm_)) return;
  EXPECT_EQ(SmmRecordOf(smm_), preset);
  EXPECT_EQ(board().CountCalls("SmmAllocatePool"), 0u);
}

// Without EFI_SMM_ACCESS2_PROTOCOL, or when GetCapabilities fails, the SMM copy knows no SMRAM map
// and fails closed: a planted token is replaced and the hand-over copies nothing.
TEST_P(SmmCopyAttackTest, WithoutAnSmramMapTheSmmCopyTrustsNothing) {
  struct Case {
    const char *name;
    std::function<void(sim::Board &)> remove_map;
  };
  const Case cases[] = {
      {"no protocol", [](sim::Board &b) { b.RemoveProtocol(board::kSmmAccess2ProtocolGuid); }},
      {"GetCapabilities fails", [](sim::Board &b) { b.FailService("GetCapabilities", EFI_NOT_FOUND); }},
      {"map too small", [](sim::Board &b) { b.FailService("GetCapabilities", EFI_BUFFER_TOO_SMALL); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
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
    calls.push_back(call.name + (call.subject ? " " + sim::GuidText(*call.subject) : ""));
  }
  const std::string locate = "LocateProtocol ";
  EXPECT_EQ(calls, (std::vector<std::string>{
                       locate + sim::GuidText(board::kPcdProtocolGuid),
                       "PcdGet64",
                       locate + sim::GuidText(board::kSmmBase2ProtocolGuid),
                       "InSmm",
                       "GetSmstLocation",
                       locate + sim::GuidText(board::kSmmAccess2ProtocolGuid),
                       "GetCapabilities",
                       "PcdGet64",
                       "SmmAllocatePool",
                       "PcdSet64",
                       "SmmRegisterProtocolNotify",
                       "InstallProtocolInterface " + sim::GuidText(board::kPlatformHookProtocolGuid),
                       "CreateEventEx " + sim::GuidText(board::kReadyToBootGroupGuid),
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
    TearDown();
    SetUp();
    if (!StartCopy(sim::CpuMode::kNormal, dxe_)) return;
    const uint64_t table = Scratch(kTablePages * 4096, 0x00);
    Write(SharedRecordAddress(), board::ScriptTableRecord{table, c.length, c.page_count, 0, 0});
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
  board::ScriptTableRecord forged = SharedRecord();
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
  image.RaceAfterWrite(base + board::kScriptTotalLengthOffset, forged_bytes);
  const size_t sent = vault().Messages().size();
  ASSERT_EQ(Reserve(smm_, kNodeSize), base + closed);
  const auto &messages = vault().Messages();
  ASSERT_EQ(messages.size(), sent + 1);
  EXPECT_EQ(messages[sent].Field("offset"), board::kScriptTotalLengthOffset);
  uint32_t reported = 0;
  std::memcpy(&reported, VaultBytes(board::kScriptDataGuid).data() + board::kScriptTotalLengthOffset, 4);
  EXPECT_EQ(reported, closed + kNodeSize + kTerminatorSize);
}
#endif

INSTANTIATE_ON_BACKENDS(SmmCopyAttackTest);

}  // namespace
}  // namespace board_test
