// The driver's entry point and start-up: the ACPI decode step, the entry's status rules and the
// two table holders.
#include "drivercore/driver_tables.h"
#include "firmware/status.h"
#include "hookdxe/hook_protocol.h"
#include "sim/formats/guids.h"
#include "tests/board_fixture.h"

namespace board_test {
namespace {

using sim::MemRead;
using sim::MemWrite;

// Bus 0, device 31, function 0 in memory-mapped configuration space: 0x80000000 + (31 << 15) +
// 0x40 = 0x800F8040, the register whose upper half is read back below at offset 0x42.
constexpr uint64_t kAcpiBase = 0x800F8040;
constexpr uint64_t kAcpiControl = 0x800F8044;

class DriverStartupTest : public BoardTest {};

struct AcpiCase {
  const char *name;
  uint8_t control;
  std::vector<sim::Access> expected;
};

TEST_P(DriverStartupTest, AcpiDecodeIsEnabledOnlyWhenClear) {
  const AcpiCase cases[] = {
      {"enabled", 0x80, {MemRead(kAcpiControl, 1, 0x80)}},
      {"enabled with other bits", 0x93, {MemRead(kAcpiControl, 1, 0x93)}},
      {"clear",
       0x00,
       {MemRead(kAcpiControl, 1, 0x00), MemWrite(kAcpiBase, 2, 0x0400), MemRead(kAcpiControl, 1, 0x00),
        MemWrite(kAcpiControl, 1, 0x80)}},
      {"clear with other bits",
       0x13,
       {MemRead(kAcpiControl, 1, 0x13), MemWrite(kAcpiBase, 2, 0x0400), MemRead(kAcpiControl, 1, 0x13),
        MemWrite(kAcpiControl, 1, 0x93)}},
  };
  for (const AcpiCase &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    sim::DefaultDevices devices;
    devices.acpi_base = 0xABCD0001;
    devices.acpi_control = c.control;
    SetDevices(devices);
    StartHookDxe();
    EXPECT_EQ(accesses(), c.expected);
    // The upper half of the base register is never written.
    EXPECT_EQ(board().pci().ConfigRead({0, 31, 0}, 0x42, 2), 0xABCDu);
  }
}

TEST_P(DriverStartupTest, EntryInstallsProtocolAndJoinsReadyToBoot) {
  StartHookDxe();
  EXPECT_EQ(entry_status(), EFI_SUCCESS);
  ASSERT_EQ(board().CountProtocols(formats::kPlatformHookProtocolGuid), 1u);
  size_t group_events = 0;
  for (const auto &[handle, event] : board().Events()) {
    if (!event.group || !GuidEquals(*event.group, formats::kReadyToBootGroupGuid)) continue;
    ++group_events;
    EXPECT_EQ(event.type, EVT_NOTIFY_SIGNAL);
    EXPECT_EQ(event.tpl, TPL_CALLBACK);
    EXPECT_EQ(event.context, 0u);
  }
  EXPECT_EQ(group_events, 1u);
  // Its notification does nothing: signalling the group leaves no trace on the board.
  const size_t calls = board().ServiceCalls().size();
  board().SignalGroup(formats::kReadyToBootGroupGuid);
  EXPECT_EQ(board().ServiceCalls().size(), calls);
  EXPECT_EQ(board().log().Entries().size(), 4u);
}

struct StatusCase {
  const char *name;
  const char *failing_service;
  uint64_t failure;
  uint64_t expected_status;
  size_t expected_protocols;
};

TEST_P(DriverStartupTest, EntryStatusIsTheEventCreationStatus) {
  const StatusCase cases[] = {
      {"install fails", "InstallProtocolInterface", EFI_OUT_OF_RESOURCES, EFI_SUCCESS, 0},
      {"event creation fails", "CreateEventEx", EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, 1},
      {"event creation warns", "CreateEventEx", 3, 3, 1},
      {"store start-up fails", "AllocatePages", EFI_OUT_OF_RESOURCES, EFI_SUCCESS, 1},
  };
  for (const StatusCase &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    board().FailService(c.failing_service, c.failure);
    StartHookDxe();
    EXPECT_EQ(entry_status(), c.expected_status);
    EXPECT_EQ(board().CountProtocols(formats::kPlatformHookProtocolGuid), c.expected_protocols);
    EXPECT_EQ(board().CountCalls("CreateEventEx"), 1u);
  }
}

TEST_P(DriverStartupTest, SaveDriverTablesKeepsItsFirstValues) {
  UseUnitsImage();
  const sim::LoadedModule &module = StartHookDxe();
  const uint64_t save = RequireSymbol(module, "SaveDriverTables");
  const uint64_t tables = RequireSymbol(module, "DriverTables");
  const uint64_t startup = RequireSymbol(module, "StartupTables");
  if (save == 0 || tables == 0 || startup == 0) return;

  // Taken after the entry has done its own save; the checks that follow prove it holds real
  // pointers, so staying unchanged means something.
  const std::vector<uint8_t> before = Bytes(tables, sizeof(FIRMWARE_TABLES));
  EXPECT_EQ(before, Bytes(startup, sizeof(FIRMWARE_TABLES)));
  EXPECT_EQ(Read<uint64_t>(tables + offsetof(FIRMWARE_TABLES, SystemTable)), board().system_table());
  EXPECT_EQ(Read<uint64_t>(tables + offsetof(FIRMWARE_TABLES, BootServices)), board().boot_services());
  EXPECT_EQ(Read<uint64_t>(tables + offsetof(FIRMWARE_TABLES, RuntimeServices)), board().runtime_services());
  EXPECT_EQ(Read<uint64_t>(tables + offsetof(FIRMWARE_TABLES, ImageHandle)), module.image_handle);

  // A second system table with other services.
  const uint64_t other = Scratch(sizeof(EFI_SYSTEM_TABLE), 0x5A);
  // Had this call been stored, the handle would become 0x1234 and the service pointers
  // 0x5A5A5A5A5A5A5A5A, and the byte comparison would fail.
  board().CallModule(save, {0x1234, other}, sim::CpuMode::kNormal);
  EXPECT_EQ(Bytes(tables, sizeof(FIRMWARE_TABLES)), before);
}

INSTANTIATE_ON_BACKENDS(DriverStartupTest);

}  // namespace
}  // namespace board_test
