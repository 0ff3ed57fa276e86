// Who the vault peer serves: code outside SMM may not name SMRAM, and once SMM is locked only SMM
// code may save, update, restore or mark entries. The requests go through a driver copy's own
// vault client, in the mode of the copy that sends them.
#include "firmware/status.h"
#include "sim/formats/guids.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "tests/store_fixture.h"

namespace board_test {
namespace {

class VaultAccessTest : public StoreTest {
 protected:
  uint64_t Save(const StoreCopy &copy, uint64_t guid, uint64_t buffer, uint64_t length) {
    const uint64_t save = RequireSymbol(copy.module, "VaultSave");
    return save == 0 ? ~0ull : board().CallModule(save, {guid, buffer, length}, copy.module.mode);
  }
  uint64_t Guid(const EFI_GUID &guid) {
    const uint64_t address = Scratch(sizeof guid);
    Write(address, guid);
    return address;
  }
};

TEST_P(VaultAccessTest, OutsideSmmMayNotNameSmram) {
  StoreCopy dxe, smm;
  UseUnitsImage();
  if (!StartCopy(sim::CpuMode::kNormal, dxe) || !StartCopy(sim::CpuMode::kSmm, smm)) return;
  const uint64_t guid = Guid(formats::kScriptLockCopyGuid);
  const uint64_t smram = board().GetPcd(formats::kSmmScriptRecordToken);  // the SMM record in SMRAM
  constexpr uint64_t kRecord = sizeof(formats::ScriptTableRecord);
  ASSERT_TRUE(memory().InSmram(smram, kRecord));
  EXPECT_EQ(Save(dxe, guid, smram, kRecord), EFI_ACCESS_DENIED);
  EXPECT_EQ(vault().Find(formats::kScriptLockCopyGuid), nullptr);
  EXPECT_EQ(Save(smm, guid, smram, kRecord), EFI_SUCCESS) << "SMM code may keep SMRAM bytes";
}

TEST_P(VaultAccessTest, OnlySmmCodeReachesTheVaultOnceSmmIsLocked) {
  StoreCopy dxe, smm;
  UseUnitsImage();
  if (!StartCopy(sim::CpuMode::kNormal, dxe) || !StartCopy(sim::CpuMode::kSmm, smm)) return;
  const uint64_t guid = Guid(formats::kScriptDataGuid);
  const uint64_t bytes = Scratch(64, 0x5A);
  EXPECT_EQ(Save(dxe, guid, bytes, 64), EFI_SUCCESS) << "before the lock";
  ReachDxeSmmReadyToLock();
  ReachSmmReadyToLock();
  const std::vector<uint8_t> kept = VaultBytes(formats::kScriptDataGuid);
  Write<uint8_t>(bytes, 0xA5);
  EXPECT_EQ(Save(dxe, guid, bytes, 64), EFI_ACCESS_DENIED);
  EXPECT_EQ(VaultBytes(formats::kScriptDataGuid), kept);
  EXPECT_EQ(Save(smm, guid, bytes, 64), EFI_SUCCESS);
}

INSTANTIATE_ON_BACKENDS(VaultAccessTest);

}  // namespace
}  // namespace board_test
