// The checked-in list of the shipped images' instructions no test runs (tests/coverage/), and the
// check that holds a whole suite's records to it: every instruction no copy of its image ran is
// listed, and every listed place still has one.
#pragma once

#include <compare>
#include <string>
#include <vector>

#include "hostlib/result.h"
#include "tools/image_coverage/recorded_blocks.h"
#include "tools/image_coverage/source_line.h"

namespace image_coverage {

// The instructions of one routine at one place: the source "file:line" the debug twin gives, else
// the routine's offset ("+0x1c").
struct GapPlace {
  std::string set;    // "clang" or "gcc"
  std::string image;  // the file's name, "PlatformHookDxe.efi"
  std::string routine;
  std::string place;
  auto operator<=>(const GapPlace &) const = default;
};

struct AllowedGap {
  GapPlace where;
  std::string reason;
  unsigned line;  // in the list's text
};

// The list's entries; refused, naming the line, when an entry is malformed, has no reason or is
// listed twice.
hostlib::Result<std::vector<AllowedGap>> ParseAllowedGaps(const std::string &text);

// Prints on stdout what to change in the list (`list_name` as the message names it) or in the tests
// and returns false when an instruction outside the list is not executed or a listed place has no
// unexecuted instruction left. The images checked are those recorded, those `shipped` names
// (relative to `build`, recorded or not) and those the list names; one the build lacks (a set
// not built here) is left out, saying so.
bool CheckAllowedGaps(const std::vector<AllowedGap> &gaps, const std::string &list_name,
                      const RecordedBlocks &records, const std::vector<std::string> &shipped,
                      const std::string &build, SourceLines &source_lines);

// `image_coverage --check LIST RECORD_FOLDER BUILD_FOLDER [SHIPPED_IMAGE]...`: 0 when the records
// hold to the list, 1 when they do not or when there are none, 2 when the list does not read.
int CheckMain(const std::string &list_path, const std::string &record_folder, const std::string &build,
              const std::vector<std::string> &shipped);

}  // namespace image_coverage
