// The boot-time appends' chapter: slot 9 and the story's own register writes, recorded through the
// DXE copy before either lock point.
#include "sim/formats/pcd_tokens.h"
#include "tools/boot_story/chapters/chapters.h"
#include "tools/boot_story/story_appends.h"

namespace story {

void TellBootTimeAppends(sim::Board &board, Report &report, StoreRun &run) {
  report.Section("boot_time_appends", "Boot-time appends");
  CallSlot9(board, report, run.dxe_instance, sim::CpuMode::kNormal);
  for (const auto &[address, value] : kBootTimeWrites)
    Record(board, report, run.dxe, address, value, run.programmed);
  TellRecord(report, "shared record", ReadRecord(board, formats::kScriptRecordToken));
  run.places.Note(report, ReadRecord(board, formats::kScriptRecordToken), "boot-time appends");
}

}  // namespace story
