// The files the boot story writes besides its text report: the resume script table, the JSON
// forms and the page.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/boot_story/options.h"
#include "tools/report/story_report.h"

namespace story {

// Every file the options ask for, or none of them (the reason printed); `script` is the table's
// bytes after the run-time appends.
bool WriteRequestedFiles(const Options &options, const std::vector<uint8_t> &script, const Report &report);

}  // namespace story
