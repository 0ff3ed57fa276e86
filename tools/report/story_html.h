// --html: the report as one self-contained page (no outside resources): the board's memory map
// drawn to scale per region, a timeline of the boot with the vault's messages, and the chapters.
#pragma once

#include <string>
#include <vector>

#include "tools/report/story_report.h"

namespace story {

// A step of the boot on the page's timeline; a lock point is marked.
struct TimelineStep {
  std::string key;
  bool lock_point = false;
};

// `steps` in the order they happen; a step the report did not tell is left out.
std::string HtmlPage(const Report &report, const std::vector<TimelineStep> &steps);

}  // namespace story
