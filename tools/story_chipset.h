// The boot story's chapter on the chipset component's slot calls: slot 8 on a policy record (what
// it changed, by field) and every selector of slot 9, with the register writes and the resume
// script nodes they left.
#pragma once

#include <cstdint>

#include "sim/board.h"
#include "tools/report/story_report.h"

namespace story {

// `interface` is the installed PLATFORM_HOOK_PROTOCOL. Installs REGISTER_ACCESS_PROTOCOL first
// when the board has it.
void TellChipsetHooks(sim::Board &board, Report &report, uint64_t interface);

}  // namespace story
