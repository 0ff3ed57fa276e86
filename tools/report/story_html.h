// --html: the report as one self-contained page (no outside resources): the board's memory map
// drawn to scale per region, a timeline of the boot with the vault's messages, and the chapters.
#pragma once

#include <string>

#include "tools/report/story_report.h"

namespace story {

std::string HtmlPage(const Report &report);

}  // namespace story
