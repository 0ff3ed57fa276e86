// One console line per check, the "N passed, N failed" summary, and the verdict handed to the test
// runner through QEMU's isa-debug-exit device.
#pragma once

#include "firmware/base_types.h"

void Check(const char *name, bool ok);
void CheckEqual(const char *name, UINT64 actual, UINT64 expected);
void CheckBytes(const char *name, const UINT8 *actual, const UINT8 *expected, UINTN length);

// Prints the summary and ends the run: QEMU exits with the pass code only when at least one check
// ran and none failed. Never returns; should the device be missing, it halts, and the runner's
// timeout reads that as a failure.
[[noreturn]] void ReportAndExit();
