// The chapter of the SMM ready-to-lock point: the SMM record, the length of the vault copy the SMM
// copy keeps, and the vault messages sent at it.
#include <cstddef>
#include <string>

#include "sim/formats/pcd_tokens.h"
#include "sim/services/smm_foundation.h"
#include "tools/boot_story/chapters/chapters.h"
#include "tools/boot_story/vault_traffic.h"

namespace story {

void TellSmmReadyToLock(sim::Board &board, Report &report, const StoreRun &run) {
  report.Section("smm_ready_to_lock", "SMM ready-to-lock");
  const size_t messages = board.vault().Messages().size();
  sim::InstallSmmReadyToLock(board);
  TellRecord(report, "SMM record", ReadRecord(board, formats::kSmmScriptRecordToken));
  if (const uint64_t length = board.Symbol(run.smm, "VaultCopyLength")) {
    const uint64_t value = board.memory().Read<uint64_t>(length);
    report.Fact("SMM copy's VaultCopyLength", std::to_string(value), Num(value));
  }
  TellVaultTraffic(board, report, messages);
}

}  // namespace story
