// Slot 9: builds the board's two register tables, adjusts them from PlatformConfigToken and
// applies the one the caller's selector names.
#include "drivercore/pcd_access.h"
#include "firmware/pcd_protocol.h"
#include "hookdxe/hook_protocol.h"
#include "hookdxe/register_walker.h"

namespace {

constexpr UINT32 SELECTOR_ZERO_ENTRIES = 12;
constexpr UINT32 SELECTOR_ONE_ENTRIES = 5;

// Bits 3 to 5 of the token choose the selector-0 table's values for entries 1 and 2.
constexpr UINT32 SELECTOR_ZERO_BITS = 0x38;
constexpr bool SELECTOR_ZERO_OVERRIDE[8] = {true, false, false, false, true, true, false, true};
constexpr UINT32 SELECTOR_ZERO_ENTRY1_OVERRIDE = 0x318C6318;
constexpr UINT32 SELECTOR_ZERO_ENTRY2_OVERRIDE = 0x00000318;

// Bits 0 to 2 of the token choose the selector-1 table's values for entries 1 and 3.
constexpr UINT32 SELECTOR_ONE_BITS = 0x07;
constexpr UINT32 SELECTOR_ONE_ENTRY1_BITS = 5;
constexpr UINT32 SELECTOR_ONE_ENTRY1_OVERRIDE = 0x31831B18;
constexpr UINT32 SELECTOR_ONE_ENTRY3_BITS = 6;
constexpr UINT32 SELECTOR_ONE_ENTRY3_OVERRIDE = 0x04616318;

UINT32 ReadPlatformConfig() { return GetPcdProtocol()->Get32(PlatformConfigToken); }

}  // namespace

EFI_STATUS EFIAPI HookProgramRegisterTable(UINT64, UINT8 Selector, UINT8) {
  // The token is read once for each override, both before the selector is looked at.
  const bool zeroOverride = SELECTOR_ZERO_OVERRIDE[(ReadPlatformConfig() & SELECTOR_ZERO_BITS) >> 3];
  const UINT32 lowBits = ReadPlatformConfig() & SELECTOR_ONE_BITS;

  // The selected table is built on the stack at every call, and only that one (building both
  // took 80 bytes more stack); nothing survives the call.
  if (Selector == 0) {
    REGISTER_TABLE_ENTRY selectorZero[SELECTOR_ZERO_ENTRIES] = {
        {1, 0x12004A80, 0xFFF00000, 0x000318C6}, {3, 0x12004A80, 0xC0000000, 0x0C6318C6},
        {3, 0x12004A84, 0xFFFFFC00, 0x000000C6}, {7, 0x12004A80, 0xC0000000, 0x318C6318},
        {7, 0x12004A84, 0xFFFFFC00, 0x00000318}, {1, 0x12004438, 0xFFFC0000, 0x0002757F},
        {1, 0x120043CC, 0x0FF03FFF, 0x01D80000}, {2, 0x120043CC, 0x0FF03FFF, 0x01D80000},
        {7, 0x120043CC, 0x0FF03FFF, 0x01D80000}, {8, 0x120043CC, 0x0FF03FFF, 0x01D80000},
        {9, 0x120043CC, 0x0FF03FFF, 0x01D80000}, {10, 0x120043CC, 0x0FF03FFF, 0x01D80000},
    };
    if (zeroOverride) {
      selectorZero[1].OrValue = SELECTOR_ZERO_ENTRY1_OVERRIDE;
      selectorZero[2].OrValue = SELECTOR_ZERO_ENTRY2_OVERRIDE;
    }
    ApplyRegisterTable(0, selectorZero, sizeof(selectorZero));
  }
  if (Selector == 1) {
    REGISTER_TABLE_ENTRY selectorOne[SELECTOR_ONE_ENTRIES] = {
        {1, 0x12004A80, 0xFFF00000, 0x000C6318}, {3, 0x12004A80, 0xC0000000, 0x318C6318},
        {3, 0x12004A84, 0xFFFFFC00, 0x00000318}, {7, 0x12004A80, 0xC0000000, 0x318C6318},
        {7, 0x12004A84, 0xFFFFFC00, 0x00000318},
    };
    if (lowBits == SELECTOR_ONE_ENTRY1_BITS) selectorOne[1].OrValue = SELECTOR_ONE_ENTRY1_OVERRIDE;
    if (lowBits == SELECTOR_ONE_ENTRY3_BITS) selectorOne[3].OrValue = SELECTOR_ONE_ENTRY3_OVERRIDE;
    ApplyRegisterTable(1, selectorOne, sizeof(selectorOne));
  }
  return EFI_SUCCESS;
}
