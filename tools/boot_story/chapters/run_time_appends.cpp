// The run-time appends' chapter: slot 9 and the story's register writes in SMM through the SMM copy,
// and an append through the DXE copy, which the store refuses outside SMM.
#include <cstddef>

#include "sim/formats/pcd_tokens.h"
#include "tools/boot_story/chapters/chapters.h"
#include "tools/boot_story/story_appends.h"
#include "tools/boot_story/vault_traffic.h"
#include "tools/resume_script/script_writer.h"

namespace story {

void TellRunTimeAppends(sim::Board &board, Report &report, StoreRun &run) {
  report.Section("run_time_appends", "Run-time appends");
  const size_t messages = board.vault().Messages().size();
  CallSlot9(board, report, run.smm_instance, sim::CpuMode::kSmm);
  for (const auto &[address, value] : kRunTimeWrites)
    Record(board, report, run.smm, address, value, run.programmed);
  const uint64_t refused = RecordRegisterWrite(board, run.dxe, 0x90000104, 0x1);
  report.Fact("append outside SMM", refused ? "given room (unexpected)" : "refused",
              Json::Bool(refused == 0));
  TellRecord(report, "SMM record", ReadRecord(board, formats::kSmmScriptRecordToken));
  run.places.Note(report, ReadRecord(board, formats::kSmmScriptRecordToken), "run-time appends");
  TellVaultTraffic(board, report, messages);
}

}  // namespace story
