/*
 * Writes ASCII text and numbers to the firmware console through the output protocol that
 * ConsoleAttach stores, and prints nothing until that has been called.
 */
#include "tests/uboot/console.h"

namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConsoleOut;

// Converts in chunks so that any length fits a small stack buffer.
void OutputAscii(const char *text) {
  if (ConsoleOut == nullptr) return;
  CHAR16 chunk[64];
  UINTN used = 0;
  for (const char *c = text;; ++c) {
    const bool end = *c == '\0';
    if (!end && *c == '\n') chunk[used++] = '\r';
    if (!end) chunk[used++] = CHAR16(UINT8(*c));
    // A chunk holds at most 61 units before a step and a newline adds two, so the terminating 0
    // lands at index 63 at the latest.
    if (end || used >= 62) {
      chunk[used] = 0;
      ConsoleOut->OutputString(ConsoleOut, chunk);
      used = 0;
    }
    if (end) return;
  }
}

}  // namespace

void ConsoleAttach(EFI_SYSTEM_TABLE *SystemTable) {
  ConsoleOut = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(SystemTable->ConOut);
}

void Print(const char *text) { OutputAscii(text); }

void PrintHex(UINT64 value) {
  char text[19] = {'0', 'x'};
  // Starts at 1 so that zero prints as 0x0; 0x2D needs two digits.
  int digits = 1;
  while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
  for (int i = 0; i < digits; ++i) text[2 + i] = "0123456789ABCDEF"[(value >> (4 * (digits - 1 - i))) & 0xF];
  text[2 + digits] = '\0';
  OutputAscii(text);
}

void PrintDecimal(UINT64 value) {
  char text[21];
  int at = 20;
  text[at] = '\0';
  do {
    text[--at] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  OutputAscii(text + at);
}
