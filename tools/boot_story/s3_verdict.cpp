/*
 * Reads each programmed register again through the board's PCI side and compares it with the value
 * noted when it was written. The loop reports mismatches as it meets them and counts the matches;
 * the totals and the verdict after it rest on that count alone.
 */
#include "tools/boot_story/s3_verdict.h"

#include <string>

namespace story {

using hostlib::LowerHex;

bool TellS3Verdict(sim::Board &board, Report &report,
                   const std::vector<std::pair<uint32_t, uint32_t>> &programmed) {
  size_t back = 0;
  for (const auto &[address, value] : programmed) {
    const uint32_t now = board.pci().MemoryRead(address, 4);
    if (now == value) {
      ++back;
      continue;
    }
    report.Item("not back",
                LowerHex(address, 8) + " reads " + LowerHex(now, 8) + ", programmed " + LowerHex(value, 8),
                Obj({{"address", Num(address)}, {"reads", Num(now)}, {"programmed", Num(value)}}));
  }
  report.Fact("registers back as programmed",
              std::to_string(back) + " of " + std::to_string(programmed.size()),
              Obj({{"back", Num(back)}, {"programmed", Num(programmed.size())}}));
  // An empty list passes, since 0 equals 0. With 3 programmed and 2 back, the text gives 3 - 2 = 1
  // register as missing.
  const bool all_back = back == programmed.size();
  report.Fact("verdict",
              all_back ? "PASS: every register the story programmed (and the board held) came back after S3"
                       : "FAIL: " + std::to_string(programmed.size() - back) +
                             " programmed register(s) did not come back",
              Str(all_back ? "PASS" : "FAIL"));
  return all_back;
}

}  // namespace story
