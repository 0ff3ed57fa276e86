/*
 * Keeps a pass and a fail count across the checks, printing each result as it comes, and turns
 * both into the run's exit code.
 */
#include "tests/uboot/check_report.h"

#include "firmware/hardware_io.h"
#include "tests/uboot/console.h"
#include "tests/uboot/verdict.h"

namespace {

UINT64 Passed;
UINT64 Failed;

void Line(const char *name, bool ok) {
  Print(ok ? "ok   " : "FAIL ");
  Print(name);
  Print("\n");
  // The conditional yields the counter itself, so exactly one of them is incremented.
  ++(ok ? Passed : Failed);
}

}  // namespace

void Check(const char *name, bool ok) { Line(name, ok); }

void CheckEqual(const char *name, UINT64 actual, UINT64 expected) {
  Line(name, actual == expected);
  if (actual == expected) return;
  Print("     got ");
  PrintHex(actual);
  Print(", want ");
  PrintHex(expected);
  Print("\n");
}

void CheckBytes(const char *name, const UINT8 *actual, const UINT8 *expected, UINTN length) {
  // A value of length means no difference, so zero-length input passes; a mismatch at byte 2 of 6
  // stops the loop with 2.
  UINTN first = length;
  for (UINTN i = 0; i < length && first == length; ++i) {
    if (actual[i] != expected[i]) first = i;
  }
  Line(name, first == length);
  if (first == length) return;
  Print("     byte ");
  PrintDecimal(first);
  Print(": got ");
  PrintHex(actual[first]);
  Print(", want ");
  PrintHex(expected[first]);
  Print("\n");
}

void ReportAndExit() {
  PrintDecimal(Passed);
  Print(" passed, ");
  PrintDecimal(Failed);
  Print(" failed\n");
  const bool pass = Failed == 0 && Passed > 0;
  IoWrite32(kDebugExitPort, pass ? kDebugExitPass : kDebugExitFail);
  // Even with interrupts masked, an NMI can wake hlt, hence the loop.
  for (;;) asm volatile("cli; hlt");
}
