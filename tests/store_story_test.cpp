// The store's whole story on one board: two loaded copies with their own state, boot-time appends,
// both lock points, run-time appends in SMM, and a resume from S3 that restores and replays the
// table so that the registers come back as they were programmed.
#include "drivercore/driver_tables.h"
#include "firmware/status.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "tests/store_fixture.h"

namespace board_test {
namespace {

// Registers the story programs: the LPC bridge's ACPI base and control, and NIC BAR memory.
constexpr uint32_t kAcpiBase = 0x800F8040;
constexpr uint32_t kAcpiControl = 0x800F8044;
constexpr uint32_t kNicRegister = 0x90000100;
constexpr uint32_t kNicOtherRegister = 0x90010200;
constexpr uint32_t kBridgeRegister = 0x80008040;

class StoreStoryTest : public StoreTest {
 protected:
  // Writes the register as the register walker does and records the write with `copy`.
  void Program(const StoreCopy &copy, uint32_t address, uint32_t value) {
    board().pci().MemoryWrite(address, 4, value);
    EXPECT_NE(AppendMemWrite(copy, address, value), 0u) << std::hex << address;
  }
  uint32_t Register(uint32_t address) { return board().pci().MemoryRead(address, 4); }
};

TEST_P(StoreStoryTest, TwoCopiesKeepTheirOwnState) {
  StoreCopy dxe, smm;
  if (!StartCopy(sim::CpuMode::kNormal, dxe) || !StartCopy(sim::CpuMode::kSmm, smm)) return;
  const uint64_t dxe_tables = RequireSymbol(dxe.module, "StartupTables");
  const uint64_t smm_tables = RequireSymbol(smm.module, "StartupTables");
  const uint64_t dxe_pcd = RequireSymbol(dxe.module, "PcdProtocolCache");
  const uint64_t smm_pcd = RequireSymbol(smm.module, "PcdProtocolCache");
  if (dxe_tables == 0 || smm_tables == 0 || dxe_pcd == 0 || smm_pcd == 0) return;
  EXPECT_NE(dxe_tables, smm_tables);
  EXPECT_EQ(Read<uint64_t>(dxe_tables + offsetof(FIRMWARE_TABLES, ImageHandle)), dxe.module.image_handle);
  EXPECT_EQ(Read<uint64_t>(smm_tables + offsetof(FIRMWARE_TABLES, ImageHandle)), smm.module.image_handle);
  EXPECT_NE(dxe_pcd, smm_pcd);
  EXPECT_EQ(Read<uint64_t>(dxe_pcd), board().pcd_protocol());
  EXPECT_EQ(Read<uint64_t>(smm_pcd), board().pcd_protocol());
  // One shared record in ACPI NVS memory; the SMM record only in the copy that runs in SMM.
  EXPECT_EQ(board().CountCalls("AllocatePages"), 1u);
  EXPECT_EQ(ActiveRecordOf(dxe), SharedRecordAddress());
  EXPECT_EQ(ActiveRecordOf(smm), SharedRecordAddress());
  EXPECT_EQ(SmmRecordOf(dxe), 0u);
  EXPECT_EQ(SmmRecordOf(smm), board().GetPcd(formats::kSmmScriptRecordToken));
  ReachDxeSmmReadyToLock();
  ReachSmmReadyToLock();
  EXPECT_EQ(ActiveRecordOf(dxe), SharedRecordAddress());
  EXPECT_EQ(ActiveRecordOf(smm), board().GetPcd(formats::kSmmScriptRecordToken));
  EXPECT_EQ(VaultCopyLengthOf(dxe), 0u);
  EXPECT_EQ(VaultCopyLengthOf(smm), 3u);
}

TEST_P(StoreStoryTest, ResumeRestoresAndReplaysTheTable) {
  StoreCopy dxe, smm;
  if (!StartCopy(sim::CpuMode::kNormal, dxe) || !StartCopy(sim::CpuMode::kSmm, smm)) return;
  // Boot time: three registers, recorded by the copy outside SMM.
  Program(dxe, kAcpiBase, 0x00000501);
  Program(dxe, kNicRegister, 0xCAFE0001);
  Program(dxe, kBridgeRegister, 0x12345678);
  ReachDxeSmmReadyToLock();
  ReachSmmReadyToLock();
  // Run time: two more, recorded in SMM; the copy outside SMM may record nothing now.
  Program(smm, kAcpiControl, 0x00000080);
  Program(smm, kNicOtherRegister, 0x0BADF00D);
  EXPECT_EQ(Reserve(dxe, kNodeSize), 0u);
  const formats::ScriptTableRecord table = SmmRecord();
  EXPECT_EQ(table.Length, kHeaderSize + 5 * kNodeSize);
  EXPECT_EQ(ScriptTotalLength(table.Base), table.Length + kTerminatorSize);

  // Code outside SMM tampers with a boot-time node and with the shared record's Base before the
  // sleep; the vault's restore-in-place entries undo both.
  Write<uint32_t>(table.Base + kHeaderSize + kNodeSize + offsetof(formats::ScriptMemWriteNode, Value),
                  0xDEADBEEF);
  Write<uint64_t>(SharedRecordAddress(), 0x12340000);

  const std::map<uint32_t, uint32_t> programmed = {{kAcpiBase, 0x00000501},
                                                   {kNicRegister, 0xCAFE0001},
                                                   {kBridgeRegister, 0x12345678},
                                                   {kAcpiControl, 0x00000080},
                                                   {kNicOtherRegister, 0x0BADF00D}};
  const sim::S3ResumeResult resume = ResumeFromS3();
  ASSERT_TRUE(resume.ok()) << resume.error;
  EXPECT_EQ(resume.base, table.Base);
  EXPECT_EQ(resume.restored.size(), 2u) << "the working copy and the base";
  // Each restore names its own entry, whole and where it was saved from.
  for (const sim::VaultRestore &restore : resume.restored) {
    const sim::VaultEntry *entry = board().vault().Find(restore.guid);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->attributes & formats::kVaultAttributeRestoreInPlace);
    EXPECT_TRUE(restore.restored);
    EXPECT_EQ(restore.at, entry->saved_from);
    EXPECT_EQ(restore.bytes, entry->bytes.size());
  }
  EXPECT_EQ(resume.script.nodes.size(), 5u);
  EXPECT_EQ(resume.replayed, 5u);
  EXPECT_TRUE(resume.skipped.empty());
  for (const auto &[address, value] : programmed) {
    SCOPED_TRACE(address);
    EXPECT_EQ(Register(address), value);
  }
}

TEST_P(StoreStoryTest, ResumeRejectsAMalformedTable) {
  StoreCopy dxe;
  if (!StartCopy(sim::CpuMode::kNormal, dxe)) return;
  Program(dxe, kAcpiBase, 0x00000501);
  vault().set_silent(true);  // nothing is kept, so nothing is put back
  ReachDxeSmmReadyToLock();
  const uint64_t base = SharedRecord().Base;
  Write<uint8_t>(base + kHeaderSize + offsetof(formats::ScriptMemWriteNode, NodeLength),
                 200);  // the node claims to reach past the table's end
  const sim::S3ResumeResult resume = ResumeFromS3();
  EXPECT_FALSE(resume.ok());
  EXPECT_NE(resume.error.find("node at offset 13: NodeLength 200 reaches past TotalLength 39"),
            std::string::npos)
      << resume.error;
  EXPECT_EQ(resume.replayed, 0u);
  EXPECT_EQ(Register(kAcpiBase), 0x00000001u) << "the power-on value stays";
}

INSTANTIATE_ON_BACKENDS(StoreStoryTest);

}  // namespace
}  // namespace board_test
