// The story's own appends to the resume script, as another script writer of the firmware: the
// registers it programs, each recorded through a copy, and slot 9 called for every register table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "sim/board.h"
#include "tools/report/story_report.h"

namespace story {

// NIC BAR memory and a configuration register of the bridge at 0:1:0.
inline constexpr std::pair<uint32_t, uint32_t> kBootTimeWrites[] = {{0x90000100, 0xCAFE0001},
                                                                    {0x80008040, 0x12345678}};
inline constexpr std::pair<uint32_t, uint32_t> kRunTimeWrites[] = {{0x90010200, 0x0BADF00D}};

// Slot 9 of a copy's PLATFORM_HOOK_PROTOCOL for every register table, in the copy's mode.
void CallSlot9(sim::Board &board, Report &report, size_t instance, sim::CpuMode mode);

// Programs the register and records the write through `copy`; a register that holds what was
// written joins `programmed`, to be looked for after S3.
void Record(sim::Board &board, Report &report, const sim::LoadedModule &copy, uint32_t address,
            uint32_t value, std::vector<std::pair<uint32_t, uint32_t>> &programmed);

}  // namespace story
