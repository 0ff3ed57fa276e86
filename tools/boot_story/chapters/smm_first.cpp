// The chapter of --smm-first with the images: the SMM copy tried before the DXE copy, apart from
// the story's board, then started on it when it starts.
#include <cstdio>
#include <string>

#include "hostlib/child_process.h"
#include "tools/boot_story/chapters/chapters.h"

namespace story {

using hostlib::ChildRun;
using hostlib::LowerHex;
using hostlib::RunInChildProcess;

StoryCopies StartSmmCopyFirst(sim::Board &board, Report &report, const Options &options) {
  report.Section("smm_first", "SMM copy dispatched before the DXE copy");
  // The child's own report goes nowhere; what the board prints when it stops comes back.
  const ChildRun attempt = RunInChildProcess([&board, &options] {
    const StartedCopy smm = StartSmmCopy(board, options);
    // A board that stops the copy (SMM code due outside SMM) says why in its last line.
    if (!board.runner().fault().empty()) {
      std::fprintf(stderr, "%s\n", board.runner().fault().c_str());
      return 1;
    }
    std::fprintf(stderr, "entry status %s\n", LowerHex(smm.status).c_str());
    return 0;
  });
  if (!attempt.made) {
    report.Fact("attempt", "not made: no child process could be run", Str("not made"));
    return {};
  }
  const std::string &said = attempt.said;
  if (!attempt.finished) {
    const std::string last = said.substr(said.rfind('\n') == std::string::npos ? 0 : said.rfind('\n') + 1);
    report.Fact("outcome", "the board stopped the SMM copy: " + (last.empty() ? "no message" : last),
                Obj({{"stopped", Json::Bool(true)}, {"message", Str(last)}}));
    report.Fact("then", "the story goes on with the DXE copy first");
    return {};
  }
  report.Fact("outcome", "the SMM copy's entry returned (" + said + ")",
              Obj({{"stopped", Json::Bool(false)}, {"message", Str(said)}}));
  const StartedCopy smm = StartSmmCopy(board, options);
  TellSmmStart(board, report, *smm.module, smm.status);
  return {smm.module, smm.status, true};
}

}  // namespace story
