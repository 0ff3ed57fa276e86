// The board's PCI functions as a list: a function a test adds with one more entry answers like the
// board's own, through both configuration mechanisms and its BAR memory, and a resume from S3
// brings it back as it came out of reset. Board code alone, so a plain test.
#include <gtest/gtest.h>

#include "sim/components/default_devices.h"

namespace {

TEST(BoardDevices, AnAddedFunctionAnswersLikeTheBoardsOwn) {
  sim::DefaultDevices devices;
  devices.more_functions.push_back(
      {{0, 12, 3}, 0x8086, 0x1234, 0, {{0x40, 4, 0xCAFEF00D}}, {0xA0000000, 0x1000, 0x10, {0x11, 0x22}}});
  sim::AccessLog log;
  sim::PciBoard pci(log);
  sim::InstallDefaultDevices(pci, devices);

  pci.PortWrite(0xCF8, 4, 0x80006300);  // bus 0, device 12, function 3, register 0
  EXPECT_EQ(pci.PortRead(0xCFC, 4), 0x12348086u);
  pci.PortWrite(0xCF8, 4, 0x80006340);
  EXPECT_EQ(pci.PortRead(0xCFE, 2), 0xCAFEu) << "the data ports reach the bytes of the selected dword";
  EXPECT_EQ(pci.MemoryRead(0x80063040, 4), 0xCAFEF00Du);
  EXPECT_EQ(pci.MemoryRead(0xA0000010, 2), 0x2211u);
  EXPECT_EQ(pci.MemoryRead(0x800F8000, 4), 0x7A068086u) << "the board's own functions stay";

  pci.MemoryWrite(0x80063040, 4, 0);
  pci.MemoryWrite(0xA0000010, 1, 0);
  pci.LoseRegisterState();
  EXPECT_EQ(pci.MemoryRead(0x80063040, 4), 0xCAFEF00Du);
  EXPECT_EQ(pci.MemoryRead(0xA0000010, 1), 0x11u);
}

TEST(BoardDevices, DescriptorsThatDoNotFitAreRefused) {
  sim::AccessLog log;
  sim::PciBoard pci(log);
  const sim::PciFunction past_config{{0, 12, 0}, 0x8086, 0x1234, 0, {{0xFFE, 4, 1}}};
  EXPECT_DEATH(sim::InstallPciFunctions(pci, {past_config}), "reaches past its space");
  const sim::PciFunction past_memory{{0, 12, 0}, 0x8086, 0x1234, 0, {}, {0xA0000000, 0x10, 0x0F, {1, 2}}};
  EXPECT_DEATH(sim::InstallPciFunctions(pci, {past_memory}), "reaches past its space");
}

// Where nothing answers, the hardware reads all ones and drops the write; the board stops there
// unless told not to, and marks the access in the log when it goes on.
TEST(BoardDevices, AbsentMemoryStopsTheBoardOrReadsAllOnes) {
  sim::AccessLog log;
  sim::PciBoard pci(log);
  sim::InstallDefaultDevices(pci);
  EXPECT_DEATH(pci.ModuleMemoryRead(0xC0000005, 4),
               "4-byte read at 0xc0000005, where no memory or device answers");
  EXPECT_DEATH(pci.ModuleMemoryWrite(0xC0000000, 1, 0),
               "1-byte write at 0xc0000000, where no memory or device");

  pci.StopAtAbsentMemory(false);
  EXPECT_EQ(pci.ModuleMemoryRead(0xC0000005, 4), 0xFFFFFFFFu);
  EXPECT_EQ(pci.ModuleMemoryRead(0xC0000005, 2), 0xFFFFu);
  pci.ModuleMemoryWrite(0xC0000000, 1, 0x12);
  EXPECT_EQ(pci.ModuleMemoryRead(0xC0000000, 1), 0xFFu) << "the write went nowhere";
  EXPECT_EQ(pci.ModuleMemoryRead(0x800F8000, 4), 0x7A068086u) << "the configuration window still answers";
  pci.StopAtAbsentMemory(true);
  // The board's own accesses (a resume's replay) never stop: the hardware drops them.
  pci.MemoryWrite(0xC0000000, 4, 0x12);
  EXPECT_EQ(pci.MemoryRead(0xC0000000, 4), 0xFFFFFFFFu);
  std::vector<bool> absent;
  for (const sim::Access &access : log.Entries()) absent.push_back(access.absent);
  EXPECT_EQ(absent, (std::vector<bool>{true, true, true, true, false, true, true}));
  EXPECT_EQ(sim::Describe(log.Entries()[0]), "mem read   0xc0000005 w4 0xffffffff (absent)");
}

}  // namespace
