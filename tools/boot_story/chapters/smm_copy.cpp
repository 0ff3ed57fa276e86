// The SMM copy's chapter: who started the SMM copy of PlatformHookDxe, its image and entry status,
// and the two records of the resume script table it found or made.
#include <string>

#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "tools/boot_story/chapters/chapters.h"
#include "tools/boot_story/memory_map.h"

namespace story {

using hostlib::LowerHex;

void TellSmmStart(sim::Board &board, Report &report, const sim::LoadedModule &smm, uint64_t status) {
  MapImage(report, smm, "PlatformHookDxe (SMM copy)");
  report.Fact("entry status", LowerHex(status), Num(status));
  const uint64_t smm_record = board.GetPcd(formats::kSmmScriptRecordToken);
  const bool in_smram = board.memory().InSmram(smm_record, sizeof(formats::ScriptTableRecord));
  report.Fact("SMM record (token 63)", LowerHex(smm_record) + (in_smram ? " in SMRAM" : ""),
              Obj({{"address", AddressJson(smm_record)}, {"in_smram", Json::Bool(in_smram)}}));
  const uint64_t shared = board.GetPcd(formats::kScriptRecordToken);
  report.Fact("shared record (token 62)", LowerHex(shared), AddressJson(shared));
  if (smm_record)
    MapBlock(report, Report::BlockKind::kRecord, "SMM record (token 63)", smm_record,
             sizeof(formats::ScriptTableRecord));
  if (shared)
    MapBlock(report, Report::BlockKind::kRecord, "ACPI NVS record (token 62)", shared,
             sizeof(formats::ScriptTableRecord));
}

bool TellSmmCopy(sim::Board &board, Report &report, const Options &options, StoryCopies &copies) {
  report.Section("smm_copy", "SMM copy of PlatformHookDxe");
  if (copies.smm == nullptr) {
    const StartedCopy started = StartSmmCopy(board, options);
    copies.smm = started.module;
    copies.smm_status = started.status;
  } else {
    report.Fact("started by", "the SMM dispatcher, in the DXE start-up (above)", Str("SMM dispatcher"));
  }
  if (copies.smm == nullptr) {
    report.Fact("started by", "nobody: the SMM dispatcher did not start it", Str("not started"));
    return false;
  }
  TellSmmStart(board, report, *copies.smm, copies.smm_status);
  return true;
}

}  // namespace story
