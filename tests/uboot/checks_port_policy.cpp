// Slot 8 on a policy record of the caller's: defaults where the caller left 0xFF, the ten fixed
// fields, and the flag bytes of both ports in both flag tables. The expected record is built here
// from the record's published offsets, byte by byte, and compared whole.
#include "firmware/memory.h"
#include "tests/uboot/check_report.h"
#include "tests/uboot/checks.h"
#include "tests/uboot/stand_ins.h"

namespace {

constexpr UINTN kRecordSize = 0x980;  // the last byte the slot may write is 0x979
constexpr UINT8 kFill = 0x5A;
constexpr UINT8 kUnset = 0xFF;

struct ByteValue {
  UINT16 Offset;
  UINT8 Value;
};

// What the caller puts into the per-port settings: port 0 leaves all three to the board, port 1
// chooses A = 2 and C = 7 itself (7 chooses no flag) and leaves B.
constexpr ByteValue kCallerSettings[] = {
    {0x248, kUnset}, {0x249, 2}, {0x24C, kUnset}, {0x24D, kUnset}, {0x250, kUnset}, {0x251, 7},
};

// The record afterwards, on top of the fill. Token 8 is 0x2D: bits 3-5 = 5, so port 0's A is 3.
constexpr ByteValue kExpected[] = {
    // Fixed fields; the UINT16 ones as two bytes each.
    {0x0B, 1},
    {0x0D, 1},
    {0x11, 1},
    {0x13, 1},
    {0x16, 1},
    {0x38, 15},
    {0x39, 0},
    {0x3C, 4},
    {0x3D, 0},
    {0x44, 1},
    {0x45, 0},
    {0x48, 16},
    {0x49, 0},
    {0x4E, 2},
    {0x4F, 0},
    // Settings after the defaults: A = 3, 2; B = 3, 4; C = 1, 7.
    {0x248, 3},
    {0x249, 2},
    {0x24C, 3},
    {0x24D, 4},
    {0x250, 1},
    {0x251, 7},
    // PortFlags1, port 0 (0x8CB): C chosen; A = 3 gives 1 0 1; B = 3 gives 1 0 1. Unchosen stay.
    {0x8CD, 1},
    {0x8CF, 1},
    {0x8D1, 1},
    {0x8D3, 1},
    {0x8D5, 1},
    // PortFlags1, port 1 (0x8D6): C = 7 chooses nothing; A = 2 gives 0 0 1; B = 4 gives 1 1 1.
    {0x8DC, 1},
    {0x8DE, 1},
    {0x8DF, 1},
    {0x8E0, 1},
    // PortFlags2, port 0 (0x964): every flag written exactly.
    {0x966, 1},
    {0x968, 1},
    {0x969, 0},
    {0x96A, 1},
    {0x96C, 1},
    {0x96D, 0},
    {0x96E, 1},
    // PortFlags2, port 1 (0x96F).
    {0x971, 0},
    {0x973, 0},
    {0x974, 0},
    {0x975, 1},
    {0x977, 1},
    {0x978, 1},
    {0x979, 1},
};

UINT8 Record[kRecordSize];
UINT8 Expected[kRecordSize];

void Fill(UINT8 *bytes, const ByteValue *values, UINTN count) {
  for (UINTN i = 0; i < count; ++i) bytes[values[i].Offset] = values[i].Value;
}

}  // namespace

void RunPortPolicyChecks(const PLATFORM_HOOK_PROTOCOL *Hook) {
  for (UINTN i = 0; i < kRecordSize; ++i) Record[i] = kFill;
  Fill(Record, kCallerSettings, sizeof(kCallerSettings) / sizeof(kCallerSettings[0]));
  CopyBytes(Expected, Record, kRecordSize);
  Fill(Expected, kExpected, sizeof(kExpected) / sizeof(kExpected[0]));

  CheckEqual("slot 8 answers EFI_SUCCESS", Hook->Slot8(Record), EFI_SUCCESS);
  CheckBytes("slot 8 fills defaults, fixed fields and both flag tables, and nothing else", Record, Expected,
             kRecordSize);
}
