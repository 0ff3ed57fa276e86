// The S3 resume's chapter: the board resumes from S3 (the vault's entries restored, the table
// replayed), then the story's verdict on the registers it programmed.
#include <string>

#include "hostlib/guid_text.h"
#include "sim/components/vault_describers.h"
#include "sim/resume/s3_resume.h"
#include "tools/boot_story/chapters/chapters.h"
#include "tools/boot_story/s3_verdict.h"
#include "tools/boot_story/vault_traffic.h"

namespace story {

using hostlib::LowerHex;

bool TellS3Resume(sim::Board &board, Report &report,
                  const std::vector<std::pair<uint32_t, uint32_t>> &programmed) {
  report.Section("s3_resume", "S3 resume");
  const sim::S3ResumeResult resume = sim::S3Resume(board);
  for (const sim::VaultRestore &restore : resume.restored) {
    report.Item("vault restore", sim::DescribeVaultRestore(restore),
                Obj({{"name", Str(EntryName(restore.guid))},
                     {"guid", Str(hostlib::GuidText(restore.guid))},
                     {"bytes", Num(restore.bytes)},
                     {"at", AddressJson(restore.at)}}));
  }
  if (!resume.ok()) {
    report.Fact("resume", resume.error, Obj({{"error", Str(resume.error)}}));
  } else {
    report.Fact("table",
                LowerHex(resume.base) + ", " + std::to_string(resume.script.nodes.size()) + " node(s)",
                Obj({{"base", AddressJson(resume.base)}, {"nodes", Num(resume.script.nodes.size())}}));
    report.Fact("register writes replayed", std::to_string(resume.replayed), Num(resume.replayed));
    for (const sim::SkippedWrite &skipped : resume.skipped) {
      const std::string line = sim::DescribeSkippedWrite(skipped);
      report.Item("not replayed", line, Str(line));
    }
  }
  return TellS3Verdict(board, report, programmed);
}

}  // namespace story
