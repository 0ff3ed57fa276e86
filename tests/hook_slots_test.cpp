// The simple slots of PLATFORM_HOOK_PROTOCOL: constant answers, the record clear, the station
// address read and the forward to the outside hook.
#include "firmware/status.h"
#include "tests/board_fixture.h"

namespace board_test {
namespace {

using sim::PortRead;
using sim::PortWrite;

// Drives the slots by number and compares their return values, the bytes left in scratch records
// and the board's log of port and memory accesses with exact expectations. Slot 4 gets the most
// attention: its expected traffic is built from the simulated devices' settings, so order, width
// and value of each access must match. The module has to be started before a slot is called, and
// devices are set before that start. Tests that compare the whole log clear it after start-up.
class HookSlotsTest : public BoardTest {};

TEST_P(HookSlotsTest, ConstantSlotsAnswerWhateverTheyArePassed) {
  StartHookDxe();
  const std::vector<uint64_t> noise = {~0ull, 0x1234, ~0ull, 0x55};
  for (const std::vector<uint64_t> &args : {std::vector<uint64_t>{}, noise}) {
    // Only the low byte is compared for slots 0, 2 and 5, so the upper bits of the returned value
    // may hold anything.
    EXPECT_EQ(CallHookSlot(0, args) & 0xFF, 0u);
    EXPECT_EQ(CallHookSlot(1, args), EFI_SUCCESS);
    EXPECT_EQ(CallHookSlot(2, args) & 0xFF, 0u);
    EXPECT_EQ(CallHookSlot(5, args) & 0xFF, 1u);
    EXPECT_EQ(CallHookSlot(6, args), EFI_SUCCESS);
  }
  EXPECT_EQ(HookSlot(0), HookSlot(2));
  EXPECT_EQ(HookSlot(1), HookSlot(6));
  EXPECT_EQ(HookSlot(7), 0u);
  // The log is not cleared after start-up here, so a total of four also shows that the ten slot
  // calls above touched no port or device memory.
  EXPECT_EQ(accesses().size(), 4u);  // only the start-up's ACPI step
}

TEST_P(HookSlotsTest, ClearRecordClearsExactlyTenBytes) {
  StartHookDxe();
  // Six bytes beyond the ten are filled with 0xA5 too, so a clear that runs long shows up in the
  // comparison.
  const uint64_t record = Scratch(16, 0xA5);
  EXPECT_EQ(CallHookSlot(3, {record}), EFI_SUCCESS);
  std::vector<uint8_t> expected(16, 0xA5);
  std::fill(expected.begin(), expected.begin() + 10, 0);
  EXPECT_EQ(Bytes(record, 16), expected);
}

// Slot 4's traffic for one function: command byte saved, set to 7, BAR read, six bytes, restored.
std::vector<sim::Access> FunctionTraffic(uint32_t bus, uint32_t function, uint8_t command, uint32_t bar,
                                         bool reads_memory) {
  // Configuration address: enable bit 31, bus from bit 16, function from bit 8, device 0. Bus 2,
  // function 1 gives 0x80020104 for the command register, and q gives 0x80020110 for the first
  // BAR.
  const uint32_t p = 0x80000004u | function << 8 | bus << 16;
  const uint32_t q = 0x80000010u | function << 8 | bus << 16;
  std::vector<sim::Access> traffic = {PortWrite(0xCF8, 4, p), PortRead(0xCFC, 1, command),
                                      PortWrite(0xCF8, 4, p), PortWrite(0xCFC, 1, 0x07),
                                      PortWrite(0xCF8, 4, q), PortRead(0xCFC, 4, bar)};
  if (reads_memory) {
    for (uint32_t i = 0; i < 6; ++i) {
      // The BAR's low four bits are flags and are masked off: 0x9000000C reads from 0x90005400 to
      // 0x90005405, one byte at a time.
      traffic.push_back(
          {sim::Access::kMemoryRead, (bar & ~0xFu) + 0x5400 + i, 1, 0});  // value filled in below
    }
  }
  // The restore is expected even when no station address was read, so a function that does not
  // answer still gets its command byte back.
  traffic.push_back(PortWrite(0xCF8, 4, p));
  traffic.push_back(PortWrite(0xCFC, 1, command));
  return traffic;
}

struct StationCase {
  const char *name;
  sim::DefaultDevices devices;
  // Whether each function's BAR yields a usable base; if false, no memory reads are expected and
  // its address bytes in the record stay as they were.
  bool function_answers[2];
};

sim::DefaultDevices Devices(uint8_t bus, uint32_t bar0, uint32_t bar1, uint8_t command0, uint8_t command1) {
  sim::DefaultDevices devices;
  devices.secondary_bus = bus;
  devices.nic_bar0[0] = bar0;
  devices.nic_bar0[1] = bar1;
  devices.nic_command[0] = command0;
  devices.nic_command[1] = command1;
  return devices;
}

TEST_P(HookSlotsTest, StationAddressesComeFromEachFunctionsBar) {
  const StationCase cases[] = {
      {"plain BARs", Devices(2, 0x90000000, 0x90010000, 0x00, 0x00), {true, true}},
      {"saved command bytes", Devices(3, 0x90000000, 0x90010000, 0x06, 0x02), {true, true}},
      {"BAR low bits set", Devices(2, 0x9000000C, 0x90010008, 0x06, 0x06), {true, true}},
      {"function 1 reads all ones", Devices(2, 0x90000000, 0xFFFFFFFF, 0x06, 0x06), {true, false}},
      {"function 0 has no memory base", Devices(2, 0x00000008, 0x90010000, 0x06, 0x06), {false, true}},
  };
  for (const StationCase &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    SetDevices(c.devices);
    StartHookDxe();
    board().log().Clear();
    const uint64_t record_a = Scratch(12, 0xEE);
    const uint64_t record_b = Scratch(9, 0xDD);
    const bool widths_seen = WatchStores(record_a, 12) && WatchStores(record_b, 9);
    EXPECT_EQ(CallHookSlot(4, {record_a, record_b}), EFI_SUCCESS);
    // Each station address byte goes in by a store of its own as it is read, then the flag byte.
    if (widths_seen) {
      std::vector<Store> stores;
      for (int i = 0; i < 6 && c.function_answers[0]; ++i)
        stores.push_back({record_a + 4 + uint64_t(i), 1, c.devices.station_address[0][i]});
      for (int i = 0; i < 6 && c.function_answers[1]; ++i)
        stores.push_back({record_b + 1 + uint64_t(i), 1, c.devices.station_address[1][i]});
      stores.push_back({record_b, 1, 1});
      EXPECT_EQ(WatchedStores(), stores);
    }

    const uint8_t bus = c.devices.secondary_bus;
    std::vector<sim::Access> expected = {
        PortWrite(0xCF8, 4, 0x80000818),
        PortRead(0xCFC, 4, uint32_t(bus) << 8 | c.devices.subordinate_bus << 16)};
    for (uint32_t function = 0; function < 2; ++function) {
      auto traffic = FunctionTraffic(bus, function, c.devices.nic_command[function],
                                     c.devices.nic_bar0[function], c.function_answers[function]);
      int byte = 0;
      for (auto &access : traffic) {
        if (access.kind == sim::Access::kMemoryRead)
          access.value = c.devices.station_address[function][byte++];
      }
      expected.insert(expected.end(), traffic.begin(), traffic.end());
    }
    EXPECT_EQ(accesses(), expected);

    std::vector<uint8_t> a(12, 0xEE), b(9, 0xDD);
    if (c.function_answers[0]) std::copy_n(c.devices.station_address[0], 6, a.begin() + 4);
    if (c.function_answers[1]) std::copy_n(c.devices.station_address[1], 6, b.begin() + 1);
    b[0] = 1;
    EXPECT_EQ(Bytes(record_a, 12), a);
    EXPECT_EQ(Bytes(record_b, 9), b);
    // The command bytes are back as they were.
    EXPECT_EQ(board().pci().ConfigRead({bus, 0, 0}, 4, 1), c.devices.nic_command[0]);
    EXPECT_EQ(board().pci().ConfigRead({bus, 0, 1}, 4, 1), c.devices.nic_command[1]);
  }
}

TEST_P(HookSlotsTest, SecondaryBusZeroOnlySetsTheFlag) {
  // The subordinate bus beside it is not zero: only the secondary byte decides.
  sim::DefaultDevices devices = Devices(0, 0x90000000, 0x90010000, 0, 0);
  ASSERT_NE(devices.subordinate_bus, 0);
  SetDevices(devices);
  StartHookDxe();
  board().log().Clear();
  const uint64_t record_a = Scratch(10, 0xEE);
  const uint64_t record_b = Scratch(7, 0xDD);
  EXPECT_EQ(CallHookSlot(4, {record_a, record_b}), EFI_SUCCESS);
  // With no secondary bus, the bridge read is the whole traffic: no command byte is touched and
  // neither function is probed.
  EXPECT_EQ(accesses(),
            (std::vector<sim::Access>{PortWrite(0xCF8, 4, 0x80000818),
                                      PortRead(0xCFC, 4, uint32_t(devices.subordinate_bus) << 16)}));
  EXPECT_EQ(Bytes(record_a, 10), std::vector<uint8_t>(10, 0xEE));
  EXPECT_EQ(Bytes(record_b, 7), (std::vector<uint8_t>{1, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD}));
}

TEST_P(HookSlotsTest, ForwardReachesTheOutsideHookOnlyWhenInstalled) {
  StartHookDxe();
  EXPECT_EQ(CallHookSlot(10, {1, 2, 3}), EFI_SUCCESS);
  EXPECT_TRUE(board().external_hook().calls.empty());

  sim::InstallExternalHook(board(), EFI_INVALID_PARAMETER);  // its member fails: not passed on
  EXPECT_EQ(CallHookSlot(10, {0x1111222233334444, ~0ull, 0}), EFI_SUCCESS);
  ASSERT_EQ(board().external_hook().calls.size(), 1u);
  EXPECT_EQ(board().external_hook().calls[0], (std::array<uint64_t, 3>{0x1111222233334444, ~0ull, 0}));

  // Any lookup status but success means nothing is forwarded, warnings included.
  board().FailService("LocateProtocol", 1);
  // Status 1 lacks the high bit that marks an EFI error, so a test for errors alone would let it
  // through. The hook is still installed, so an unchanged call count shows the status decided.
  EXPECT_EQ(CallHookSlot(10, {4, 5, 6}), EFI_SUCCESS);
  EXPECT_EQ(board().external_hook().calls.size(), 1u);
}

INSTANTIATE_ON_BACKENDS(HookSlotsTest);

}  // namespace
}  // namespace board_test
