// Slot 9: builds the board's two register tables, adjusts them from PlatformConfigToken and
// applies the one the caller's selector names.
#include "drivercore/pcd_access.h"
#include "firmware/pcd_protocol.h"
#include "hookdxe/hook_protocol.h"
#include "hookdxe/register_walker.h"

namespace {

constexpr UINT32 kSelectorZeroEntries = 12;
constexpr UINT32 kSelectorOneEntries = 5;

// Bits 3 to 5 of the token choose the selector-0 table's values for entries 1 and 2.
constexpr UINT32 kSelectorZeroBits = 0x38;
constexpr bool kSelectorZeroOverride[8] = {true, false, false, false, true, true, false, true};
constexpr UINT32 kSelectorZeroEntry1Override = 0x318C6318;
constexpr UINT32 kSelectorZeroEntry2Override = 0x00000318;

// Bits 0 to 2 of the token choose the selector-1 table's values for entries 1 and 3.
constexpr UINT32 kSelectorOneBits = 0x07;
constexpr UINT32 kSelectorOneEntry1Bits = 5;
constexpr UINT32 kSelectorOneEntry1Override = 0x31831B18;
constexpr UINT32 kSelectorOneEntry3Bits = 6;
constexpr UINT32 kSelectorOneEntry3Override = 0x04616318;

UINT32 ReadPlatformConfig() { return GetPcdProtocol()->Get32(kPlatformConfigToken); }

}  // namespace

EFIAPI EFI_STATUS HookProgramRegisterTable(UINT64, UINT8 Selector, UINT8) {
  // Both tables are built on the stack at every call; nothing survives the call.
  REGISTER_TABLE_ENTRY selector_zero[kSelectorZeroEntries] = {
      {1, 0x12004A80, 0xFFF00000, 0x000318C6}, {3, 0x12004A80, 0xC0000000, 0x0C6318C6},
      {3, 0x12004A84, 0xFFFFFC00, 0x000000C6}, {7, 0x12004A80, 0xC0000000, 0x318C6318},
      {7, 0x12004A84, 0xFFFFFC00, 0x00000318}, {1, 0x12004438, 0xFFFC0000, 0x0002757F},
      {1, 0x120043CC, 0x0FF03FFF, 0x01D80000}, {2, 0x120043CC, 0x0FF03FFF, 0x01D80000},
      {7, 0x120043CC, 0x0FF03FFF, 0x01D80000}, {8, 0x120043CC, 0x0FF03FFF, 0x01D80000},
      {9, 0x120043CC, 0x0FF03FFF, 0x01D80000}, {10, 0x120043CC, 0x0FF03FFF, 0x01D80000},
  };
  REGISTER_TABLE_ENTRY selector_one[kSelectorOneEntries] = {
      {1, 0x12004A80, 0xFFF00000, 0x000C6318}, {3, 0x12004A80, 0xC0000000, 0x318C6318},
      {3, 0x12004A84, 0xFFFFFC00, 0x00000318}, {7, 0x12004A80, 0xC0000000, 0x318C6318},
      {7, 0x12004A84, 0xFFFFFC00, 0x00000318},
  };

  // The token is read once for each override, both before the selector is looked at.
  if (kSelectorZeroOverride[(ReadPlatformConfig() & kSelectorZeroBits) >> 3]) {
    selector_zero[1].OrValue = kSelectorZeroEntry1Override;
    selector_zero[2].OrValue = kSelectorZeroEntry2Override;
  }
  const UINT32 low_bits = ReadPlatformConfig() & kSelectorOneBits;
  if (low_bits == kSelectorOneEntry1Bits) selector_one[1].OrValue = kSelectorOneEntry1Override;
  if (low_bits == kSelectorOneEntry3Bits) selector_one[3].OrValue = kSelectorOneEntry3Override;

  if (Selector == 0) ApplyRegisterTable(0, selector_zero, sizeof(selector_zero));
  if (Selector == 1) ApplyRegisterTable(1, selector_one, sizeof(selector_one));
  return EFI_SUCCESS;
}
