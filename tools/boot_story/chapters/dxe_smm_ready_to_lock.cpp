// The chapter of the DXE SMM ready-to-lock point: the shared record, and the vault messages the
// copies sent at it.
#include <cstddef>

#include "sim/formats/pcd_tokens.h"
#include "sim/services/smm_foundation.h"
#include "tools/boot_story/chapters/chapters.h"
#include "tools/boot_story/vault_traffic.h"

namespace story {

void TellDxeSmmReadyToLock(sim::Board &board, Report &report, StoreRun &run) {
  report.Section("dxe_smm_ready_to_lock", "DXE SMM ready-to-lock");
  const size_t messages = board.vault().Messages().size();
  sim::InstallDxeSmmReadyToLock(board);
  TellRecord(report, "shared record", ReadRecord(board, formats::kScriptRecordToken));
  run.places.Note(report, ReadRecord(board, formats::kScriptRecordToken), "DXE SMM ready-to-lock");
  TellVaultTraffic(board, report, messages);
}

}  // namespace story
