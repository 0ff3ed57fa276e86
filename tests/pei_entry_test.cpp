// The PEI module's entry point: what it registers and installs, the descriptor it builds in the
// PEI pool, and its status rules. Field widths follow the module's pointer size, so the same
// checks hold for the IA-32 image (12-byte descriptors) and the x86-64 host build.
#include "firmware/pei_services.h"
#include "firmware/status.h"
#include "sim/formats/guids.h"
#include "tests/board_fixture.h"

namespace board_test {
namespace {

constexpr uint64_t kPpiFlags = 0x80000010;
constexpr uint64_t kNotifyFlags = 0x80000020;

class PeiEntryTest : public BoardTest {
 protected:
  int width() { return pei_pointer_size(); }
  uint64_t Field(uint64_t descriptor, int index) {
    return memory().ReadPointer(descriptor + uint64_t(index * width()), width());
  }
  // A result as wide as the module's EFI_STATUS.
  uint64_t AtPeiWidth(uint64_t value) { return width() == 4 ? value & 0xFFFFFFFFu : value; }
  uint64_t PeiStatus(uint64_t status) { return board().pei().Status(status); }
  std::vector<std::string> PeiServiceOrder() {
    std::vector<std::string> names;
    for (const auto &call : board().ServiceCalls()) names.push_back(call.name);
    return names;
  }
};

TEST_P(PeiEntryTest, InstallsThePpiThroughAPoolDescriptor) {
  const sim::LoadedModule &module = StartMemDataPei();
  EXPECT_EQ(AtPeiWidth(entry_status()), EFI_SUCCESS);
  EXPECT_EQ(PeiServiceOrder(),
            (std::vector<std::string>{"PeiNotifyPpi", "PeiAllocatePool", "PeiInstallPpi"}));

  // One allocation, of one descriptor, and it is what was installed.
  const auto &pool = board().pei().PoolAllocations();
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].size, 3u * uint64_t(width()));
  ASSERT_EQ(board().pei().Ppis().size(), 1u);
  const sim::PpiInstance &ppi = board().pei().Ppis()[0];
  EXPECT_EQ(ppi.descriptor, pool[0].address);
  EXPECT_TRUE(GuidEquals(ppi.guid, formats::kMemoryDataPpiGuid));

  EXPECT_EQ(Field(ppi.descriptor, 0), kPpiFlags);
  const uint64_t guid = Field(ppi.descriptor, 1);
  const uint64_t interface = Field(ppi.descriptor, 2);
  EXPECT_TRUE(GuidEquals(Read<EFI_GUID>(guid), formats::kMemoryDataPpiGuid));
  // Both point into the image, at its constants, not at copies.
  const uint64_t image_guid = RequireSymbol(module, "MemoryDataPpiGuid");
  const uint64_t image_interface = RequireSymbol(module, "MemoryDataPpi");
  if (image_guid == 0 || image_interface == 0) return;
  EXPECT_EQ(guid, image_guid);
  EXPECT_EQ(interface, image_interface);
}

TEST_P(PeiEntryTest, RegistersTheConstantStallNotifyDescriptor) {
  const sim::LoadedModule &module = StartMemDataPei();
  ASSERT_EQ(board().pei().Notifications().size(), 1u);
  const sim::PeiNotification &notification = board().pei().Notifications()[0];
  EXPECT_EQ(notification.flags, kNotifyFlags);
  EXPECT_TRUE(GuidEquals(notification.guid, formats::kPeiStallPpiGuid));
  EXPECT_EQ(Field(notification.descriptor, 0), kNotifyFlags);
  EXPECT_TRUE(GuidEquals(Read<EFI_GUID>(Field(notification.descriptor, 1)), formats::kPeiStallPpiGuid));

  const uint64_t descriptor = RequireSymbol(module, "StallNotifyDescriptor");
  const uint64_t stall_guid = RequireSymbol(module, "StallPpiGuid");
  const uint64_t notify = RequireSymbol(module, "OnStallPpiNotify");
  if (descriptor == 0 || stall_guid == 0 || notify == 0) return;
  EXPECT_EQ(notification.descriptor, descriptor);
  EXPECT_EQ(Field(descriptor, 1), stall_guid);
  EXPECT_EQ(notification.notify, notify);
}

TEST_P(PeiEntryTest, StallNotificationChangesNothing) {
  StartMemDataPei();
  const size_t calls = board().ServiceCalls().size();
  const size_t pool = board().pei().PoolAllocations().size();
  const uint64_t stall_ppi = Scratch(16, 0x77);
  // The board calls the registered notification as the PPI arrives.
  EXPECT_EQ(AtPeiWidth(board().pei().InstallOutsidePpi(formats::kPeiStallPpiGuid, stall_ppi)), EFI_SUCCESS);
  EXPECT_EQ(board().ServiceCalls().size(), calls);
  EXPECT_EQ(board().pei().PoolAllocations().size(), pool);
  EXPECT_EQ(Bytes(stall_ppi, 16), std::vector<uint8_t>(16, 0x77));
  EXPECT_TRUE(accesses().empty());

  // Called directly, it reads none of its arguments: addresses nothing maps.
  const uint64_t notify = board().pei().Notifications()[0].notify;
  EXPECT_EQ(
      AtPeiWidth(board().CallModule(notify, {0x0BAD0000, 0x0BAD1000, 0x0BAD2000}, sim::CpuMode::kNormal)),
      EFI_SUCCESS);
}

struct EntryStatusCase {
  const char *name;
  const char *failing_service;
  uint64_t failure;  // statuses are written 64 bits wide and given to the module at its width
  uint64_t expected_status;
  size_t expected_ppis;
  size_t expected_pool_allocations;
  size_t expected_install_calls;
};

TEST_P(PeiEntryTest, EntryStatusRules) {
  // An injected result stands in for the service without running it: a failed pool leaves the
  // pointer NULL, and an injected InstallPpi result installs nothing.
  const EntryStatusCase cases[] = {
      {"install fails", "PeiInstallPpi", EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, 0, 1, 1},
      {"install fails with a status of its own", "PeiInstallPpi", STATUS_ERROR_BIT | 0x55,
       STATUS_ERROR_BIT | 0x55, 0, 1, 1},
      {"install warns", "PeiInstallPpi", 4, EFI_SUCCESS, 0, 1, 1},
      {"notify fails", "PeiNotifyPpi", EFI_OUT_OF_RESOURCES, EFI_SUCCESS, 1, 1, 1},
      {"pool fails", "PeiAllocatePool", EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, 0, 0, 0},
      {"pool fails with another status", "PeiAllocatePool", EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES, 0, 0,
       0},
      {"pool succeeds but hands out nothing", "PeiAllocatePool", EFI_SUCCESS, EFI_OUT_OF_RESOURCES, 0, 0, 0},
  };
  for (const EntryStatusCase &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    board().FailService(c.failing_service, PeiStatus(c.failure));
    StartMemDataPei();
    EXPECT_EQ(AtPeiWidth(entry_status()), PeiStatus(c.expected_status));
    EXPECT_EQ(board().pei().Ppis().size(), c.expected_ppis);
    EXPECT_EQ(board().pei().PoolAllocations().size(), c.expected_pool_allocations);
    EXPECT_EQ(board().CountCalls("PeiInstallPpi"), c.expected_install_calls);
    // The notification is asked for first, whatever happens after it.
    EXPECT_EQ(board().CountCalls("PeiNotifyPpi"), 1u);
    EXPECT_EQ(board().CountCalls("PeiAllocatePool"), 1u);
  }
}

INSTANTIATE_ON_BACKENDS(PeiEntryTest);

}  // namespace
}  // namespace board_test
