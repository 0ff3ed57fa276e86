// The board's PEI core at both pointer widths, before any module runs: the services table that
// the IA-32 image will walk must have its members at the IA-32 offsets, and descriptors and pool
// pointers must be read and written at 4 bytes there. A stand-in back-end picks the width; it runs
// no module code, so this does not depend on either real back-end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "firmware/pei_services.h"
#include "firmware/status.h"
#include "sim/board.h"
#include "sim/core/fatal.h"

namespace {

// Made-up service addresses, 16 bytes apart. They are compared and not executed, but
// ServiceAddress and AddressOf must keep the same formula or the table checks fail.
constexpr uint64_t kTrapBase = 0xF0000000;

// The board takes two things from this back-end: an address per service and the pointer width.
// Loading or calling a module ends in sim::Fatal, which must not return, as those functions have
// no return statement.
class WidthOnlyBackend final : public sim::Backend {
 public:
  explicit WidthOnlyBackend(int width) : width_(width) {}
  const char *Name() const override { return "WidthOnly"; }
  uint64_t ServiceAddress(const sim::ServiceEntry &, int index) override {
    return kTrapBase + 16 * uint64_t(index);
  }
  int PeiPointerSize() const override { return width_; }
  sim::LoadedModule Load(sim::Board &, sim::ModuleKind, sim::CpuMode) override {
    sim::Fatal("width-only back-end", "loads no module");
  }
  sim::LoadedModule LoadFromVolume(sim::Board &, sim::ModuleKind, sim::CpuMode,
                                   const sim::VolumeImage &) override {
    sim::Fatal("width-only back-end", "loads no module");
  }
  uint64_t Symbol(const sim::LoadedModule &, const char *) override { return 0; }
  bool Holds(const sim::LoadedModule &, uint64_t) const override { return false; }
  std::string RoutineAt(uint64_t) const override { return "?"; }
  uint64_t Call(sim::Board &, uint64_t, const std::vector<uint64_t> &) override {
    sim::Fatal("width-only back-end", "runs no module code");
  }

 private:
  int width_;
};

// Offsets follow from a 24-byte table header and pointer-sized members. NotifyPpi is member 3: 24
// + 3 * 8 = 0x30, or 24 + 3 * 4 = 0x24. AllocatePool is member 13: 0x80 or 0x4C. InstallPpi comes
// first, so its offset is 0x18 at both widths, and 28 members make the table 0xF8 or 0x88 bytes
// long.
struct WidthCase {
  int width;
  uint64_t install_ppi, notify_ppi, allocate_pool, table_size;
};
// gtest finds this by argument type and prints the width on failure in place of the struct's raw
// bytes.
void PrintTo(const WidthCase &c, std::ostream *out) { *out << c.width * 8 << "-bit pointers"; }

class PeiCoreTest : public ::testing::TestWithParam<WidthCase> {
 protected:
  // A new board per test, so the PPI and pool counts checked below start from nothing.
  void SetUp() override {
    board_ = std::make_unique<sim::Board>(std::make_unique<WidthOnlyBackend>(GetParam().width));
  }
  sim::Board &board() { return *board_; }
  int width() const { return GetParam().width; }

  // Walks the bound services until ServiceAt gives null. An unknown name fails the test and
  // returns -1, which AddressOf turns into kTrapBase - 16, an address no service has.
  int IndexOf(const std::string &name) {
    for (int i = 0; board().ServiceAt(i) != nullptr; ++i) {
      if (board().ServiceAt(i)->name == name) return i;
    }
    ADD_FAILURE() << "no service " << name;
    return -1;
  }
  uint64_t AddressOf(const std::string &name) { return kTrapBase + 16 * uint64_t(IndexOf(name)); }
  // Calls a bound service as module code would, with its arguments already one value each.
  uint64_t Invoke(const std::string &name, std::vector<uint64_t> args) {
    const sim::ServiceEntry *entry = board().ServiceAt(IndexOf(name));
    // IndexOf has already recorded the failure; all ones is a value that none of the expected
    // statuses equals.
    if (entry == nullptr) return ~uint64_t(0);
    // The reader gets a bare pointer with no count. The extra zero keeps data() usable for an
    // empty list and puts a zero after the last argument.
    args.push_back(0);
    sim::ArrayArgReader reader(args.data());
    return board().Invoke(*entry, reader);
  }
  // One page is allocated whatever the size, so size must not exceed 4096. The fill makes bytes
  // that a service left alone recognisable.
  uint64_t Scratch(uint64_t size, uint8_t fill) {
    const uint64_t address = board().memory().AllocatePages(1, EfiBootServicesData);
    std::memset(board().memory().Bytes(address, size), fill, size);
    return address;
  }

  std::unique_ptr<sim::Board> board_;
};

TEST_P(PeiCoreTest, ServicesTableHasTheCalledMembersAtTheirOffsets) {
  sim::PhysicalMemory &memory = board().memory();
  // This is the pointer to the table pointer, the form in which PEI services receive their first
  // argument, so one more read at the PEI width reaches the table.
  const uint64_t pointer = board().pei().services_pointer();
  const uint64_t table = memory.ReadPointer(pointer, width());
  EXPECT_EQ(table, board().pei().services_table());
  EXPECT_EQ(memory.Read<uint64_t>(table), PEI_SERVICES_SIGNATURE);
  // HeaderSize sits at 12 at both widths, after the 8-byte signature and the 4-byte revision.
  EXPECT_EQ(memory.Read<uint32_t>(table + 12), GetParam().table_size);  // HeaderSize
  EXPECT_EQ(memory.ReadPointer(table + GetParam().install_ppi, width()), AddressOf("PeiInstallPpi"));
  EXPECT_EQ(memory.ReadPointer(table + GetParam().notify_ppi, width()), AddressOf("PeiNotifyPpi"));
  EXPECT_EQ(memory.ReadPointer(table + GetParam().allocate_pool, width()), AddressOf("PeiAllocatePool"));
  // Every other member answers, and says it is not offered.
  EXPECT_EQ(memory.ReadPointer(table + 24 + 2 * uint64_t(width()), width()), AddressOf("PeiUnsupported"));
  // The last member starts one pointer before the end: 0xF0 at 8 bytes, 0x84 at 4.
  EXPECT_EQ(memory.ReadPointer(table + GetParam().table_size - width(), width()),
            AddressOf("PeiUnsupported"));
}

TEST_P(PeiCoreTest, StatusesCarryTheErrorBitAtThePeiWidth) {
  // The error flag is the top bit of the status, so it moves from bit 63 to bit 31 while the code
  // 9 stays.
  EXPECT_EQ(board().pei().Status(EFI_OUT_OF_RESOURCES), width() == 4 ? 0x80000009u : EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(board().pei().Status(EFI_SUCCESS), 0u);
  // 4 is a warning, without the error bit, and so passes through unchanged.
  EXPECT_EQ(board().pei().Status(4), 4u);
}

TEST_P(PeiCoreTest, PoolPointerIsWrittenAtThePeiWidth) {
  const uint64_t buffer = Scratch(16, 0xEE);
  EXPECT_EQ(Invoke("PeiAllocatePool", {board().pei().services_pointer(), 12, buffer}), EFI_SUCCESS);
  ASSERT_EQ(board().pei().PoolAllocations().size(), 1u);
  const sim::PoolAllocation allocation = board().pei().PoolAllocations()[0];
  EXPECT_EQ(allocation.size, 12u);
  EXPECT_EQ(board().memory().ReadPointer(buffer, width()), allocation.address);
  // The first byte after the pointer must keep its fill. At width 4, an 8-byte store would have
  // put the address's upper half here.
  EXPECT_EQ(board().memory().Read<uint8_t>(buffer + uint64_t(width())), 0xEE);
  EXPECT_EQ(Invoke("PeiAllocatePool", {board().pei().services_pointer(), 12, 0}),
            board().pei().Status(EFI_INVALID_PARAMETER));
}

TEST_P(PeiCoreTest, DescriptorListsAreReadAtThePeiWidth) {
  constexpr EFI_GUID kFirst = Guid("11111111-2222-3333-4444-555555555555");
  constexpr EFI_GUID kSecond = Guid("66666666-7777-8888-9999-AAAAAAAAAAAA");
  sim::PhysicalMemory &memory = board().memory();
  const uint64_t guids = Scratch(32, 0);
  memory.Write(guids, kFirst);
  memory.Write(guids + 16, kSecond);
  const uint64_t w = uint64_t(width());
  // Two descriptors of three pointer-sized fields (flags, GUID address, PPI address): 24 bytes at
  // width 4, 48 at width 8. The flags take a full pointer width as well.
  const uint64_t list = Scratch(6 * w, 0);
  // Just the second descriptor carries the terminate flag, so the core has to step over the first
  // by its size at this width to find the end.
  const uint64_t fields[] = {EFI_PEI_PPI_DESCRIPTOR_PPI,
                             guids,
                             0x1000,
                             EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                             guids + 16,
                             0x2000};
  for (uint64_t i = 0; i < 6; ++i) memory.WritePointer(list + i * w, fields[i], width());

  EXPECT_EQ(Invoke("PeiInstallPpi", {board().pei().services_pointer(), list}), EFI_SUCCESS);
  ASSERT_EQ(board().pei().Ppis().size(), 2u);
  EXPECT_EQ(board().pei().Ppis()[1].descriptor, list + 3 * w);
  EXPECT_EQ(board().pei().LocatePpi(kFirst), 0x1000u);
  EXPECT_EQ(board().pei().LocatePpi(kSecond), 0x2000u);

  // A descriptor without the PPI flag spoils the list; nothing of it is installed.
  memory.WritePointer(list, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, width());
  EXPECT_EQ(Invoke("PeiInstallPpi", {board().pei().services_pointer(), list}),
            board().pei().Status(EFI_INVALID_PARAMETER));
  // Still the two from the first call. The second descriptor is valid as before, so a core that
  // skipped the bad one and went on would show 3 here.
  EXPECT_EQ(board().pei().Ppis().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Widths, PeiCoreTest,
                         ::testing::Values(WidthCase{8, 0x18, 0x30, 0x80, 0xF8},
                                           WidthCase{4, 0x18, 0x24, 0x4C, 0x88}),
                         [](const ::testing::TestParamInfo<WidthCase> &info) {
                           return info.param.width == 4 ? std::string("Ia32") : std::string("X64");
                         });

}  // namespace
