// Text output on the firmware console (U-Boot's serial line under -nographic).
#pragma once

#include "firmware/boot_services.h"

// Only OutputString is used; the other members keep their places.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  VOID *Reset;
  EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  VOID *TestString;
  VOID *QueryMode;
  VOID *SetMode;
  VOID *SetAttribute;
  VOID *ClearScreen;
  VOID *SetCursorPosition;
  VOID *EnableCursor;
  VOID *Mode;
};
static_assert(FW_OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8);

void ConsoleAttach(EFI_SYSTEM_TABLE *SystemTable);
// ASCII text; "\n" becomes a CR LF pair.
void Print(const char *text);
void PrintHex(UINT64 value);
void PrintDecimal(UINT64 value);
