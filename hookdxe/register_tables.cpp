// Slot 9: builds the board's two register tables, adjusts them from PlatformConfigToken and
// applies the one the caller's selector names.
#include "drivercore/pcd_access.h"
#include "firmware/memory.h"
#include "firmware/pcd_protocol.h"
#include "hookdxe/hook_protocol.h"
#include "hookdxe/register_walker.h"

namespace {

constexpr UINT32 SELECTOR_ZERO_ENTRIES = 12;
constexpr UINT32 SELECTOR_ONE_ENTRIES = 5;

// Selector 0's table. Selector 1's is its first five entries with three values of its own: one
// constant serves both (80 bytes less).
constexpr REGISTER_TABLE_ENTRY SELECTOR_ZERO_TABLE[SELECTOR_ZERO_ENTRIES] = {
    {1, 0x12004A80, 0xFFF00000, 0x000318C6}, {3, 0x12004A80, 0xC0000000, 0x0C6318C6},
    {3, 0x12004A84, 0xFFFFFC00, 0x000000C6}, {7, 0x12004A80, 0xC0000000, 0x318C6318},
    {7, 0x12004A84, 0xFFFFFC00, 0x00000318}, {1, 0x12004438, 0xFFFC0000, 0x0002757F},
    {1, 0x120043CC, 0x0FF03FFF, 0x01D80000}, {2, 0x120043CC, 0x0FF03FFF, 0x01D80000},
    {7, 0x120043CC, 0x0FF03FFF, 0x01D80000}, {8, 0x120043CC, 0x0FF03FFF, 0x01D80000},
    {9, 0x120043CC, 0x0FF03FFF, 0x01D80000}, {10, 0x120043CC, 0x0FF03FFF, 0x01D80000},
};

// Entries 1 and 2 take these values in selector 1's table, and in selector 0's when bits 3 to 5
// of the token choose them.
constexpr UINT32 SELECTOR_ZERO_BITS = 0x38;
constexpr bool SELECTOR_ZERO_OVERRIDE[8] = {true, false, false, false, true, true, false, true};
constexpr UINT32 ENTRY1_OVERRIDE = 0x318C6318;
constexpr UINT32 ENTRY2_OVERRIDE = 0x00000318;

// Selector 1's own value for entry 0.
constexpr UINT32 SELECTOR_ONE_ENTRY0_VALUE = 0x000C6318;

// Bits 0 to 2 of the token choose the selector-1 table's values for entries 1 and 3.
constexpr UINT32 SELECTOR_ONE_BITS = 0x07;
constexpr UINT32 SELECTOR_ONE_ENTRY1_BITS = 5;
constexpr UINT32 SELECTOR_ONE_ENTRY1_OVERRIDE = 0x31831B18;
constexpr UINT32 SELECTOR_ONE_ENTRY3_BITS = 6;
constexpr UINT32 SELECTOR_ONE_ENTRY3_OVERRIDE = 0x04616318;

}  // namespace

EFI_STATUS EFIAPI HookProgramRegisterTable(UINT64, UINT8 Selector, UINT8) {
  // The token is read once for each override, both before the selector is looked at. The accessor
  // answers the same protocol every time: asked once here (8 bytes of code less).
  PCD_PROTOCOL *const pcd = GetPcdProtocol();
  const bool zeroOverride =
      SELECTOR_ZERO_OVERRIDE[(pcd->Get32(PlatformConfigToken) & SELECTOR_ZERO_BITS) >> 3];
  const UINT32 lowBits = pcd->Get32(PlatformConfigToken) & SELECTOR_ONE_BITS;
  if (Selector > 1) return EFI_SUCCESS;

  // The selected table is built on the stack at every call; nothing survives the call.
  REGISTER_TABLE_ENTRY table[SELECTOR_ZERO_ENTRIES];
  const UINT32 size = Selector == 0 ? sizeof(table) : SELECTOR_ONE_ENTRIES * sizeof(REGISTER_TABLE_ENTRY);
  CopyBytes(table, SELECTOR_ZERO_TABLE, size);
  if (Selector == 1 || zeroOverride) {
    table[1].OrValue = ENTRY1_OVERRIDE;
    table[2].OrValue = ENTRY2_OVERRIDE;
  }
  if (Selector == 1) {
    table[0].OrValue = SELECTOR_ONE_ENTRY0_VALUE;
    if (lowBits == SELECTOR_ONE_ENTRY1_BITS) table[1].OrValue = SELECTOR_ONE_ENTRY1_OVERRIDE;
    if (lowBits == SELECTOR_ONE_ENTRY3_BITS) table[3].OrValue = SELECTOR_ONE_ENTRY3_OVERRIDE;
  }
  ApplyRegisterTable(Selector, table, size);
  return EFI_SUCCESS;
}
