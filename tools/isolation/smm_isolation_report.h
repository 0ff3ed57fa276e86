// The boot story's chapter on SMM isolation, measured on the built image: after both lock points
// the SMM-mode callers call the SMM copy's slots (the register table with every selector, port
// policy defaults, the station addresses, the record clear and the forward), and every board
// service the copy calls and every data access it makes outside SMRAM is listed with the routine
// that made it. The resume script table, the ACPI NVS record and the callers' buffers are counted,
// not listed: the design hands those to it.
#pragma once

#include "sim/backends/image/image_backend.h"
#include "sim/board.h"
#include "tools/report/story_report.h"

namespace story {

// Call after both ready-to-lock points, with the PLATFORM_HOOK_PROTOCOL of the SMM copy installed
// second.
void TellSmmIsolation(sim::Board &board, sim::ImageBackend &backend, Report &report);

}  // namespace story
