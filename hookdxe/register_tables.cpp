// Slot 9: builds the board's two register tables, adjusts them from PlatformConfigToken and
// applies the one the caller's selector names.
#include "drivercore/pcd_access.h"
#include "drivercore/platform_constants.h"
#include "firmware/pcd_protocol.h"
#include "hookdxe/hook_protocol.h"
#include "hookdxe/register_walker.h"

namespace {

constexpr UINT32 SELECTOR_ZERO_ENTRIES = 12;
constexpr UINT32 SELECTOR_ONE_ENTRIES = 5;

// What an entry programs, apart from its group.
struct REGISTER_SETTING {
  UINT32 RegisterId;
  UINT32 AndMask;
  UINT32 OrValue;
};

// Entries 0 to 5 of selector 0's table each have a setting of their own; entries 6 to 11 all take
// the last one and differ only in their group.
constexpr UINT32 SHARED_SETTING = 6;

// Selector 0's table in compact form, expanded onto the stack at every call (fewer constants than
// the expanded table). Selector 1's table is its first five entries with values of its own. One
// object rather than two arrays, so the expansion reaches both from one address.
struct COMPACT_TABLE {
  REGISTER_SETTING Settings[SHARED_SETTING + 1];
  UINT8 Groups[SELECTOR_ZERO_ENTRIES];  // only the low byte of a group is ever set
};
constexpr COMPACT_TABLE SELECTOR_ZERO_TABLE = {
    {
        {0x12004A80, 0xFFF00000, 0x000318C6},
        {0x12004A80, 0xC0000000, 0x0C6318C6},
        {0x12004A84, 0xFFFFFC00, 0x000000C6},
        {0x12004A80, 0xC0000000, 0x318C6318},
        {0x12004A84, 0xFFFFFC00, 0x00000318},
        {0x12004438, 0xFFFC0000, 0x0002757F},
        {0x120043CC, 0x0FF03FFF, 0x01D80000},
    },
    {1, 3, 3, 7, 7, 1, 1, 2, 7, 8, 9, 10},
};

// Entries 1 and 2 take the values of entries 3 and 4 in selector 1's table, and in selector 0's
// when bits 3 to 5 of the token choose them.
constexpr UINT32 SELECTOR_ZERO_BITS = 0x38;
constexpr bool SELECTOR_ZERO_OVERRIDE[8] = {true, false, false, false, true, true, false, true};
constexpr UINT32 ENTRY1_OVERRIDE = SELECTOR_ZERO_TABLE.Settings[3].OrValue;
constexpr UINT32 ENTRY2_OVERRIDE = SELECTOR_ZERO_TABLE.Settings[4].OrValue;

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
  // The table is built on the stack at every call, before the token is read, so that only the
  // selector is live across the expansion (fewer registers to save, less code and stack).
  // Selector 1's table is the first five entries of the same storage; nothing survives the call.
  REGISTER_TABLE_ENTRY table[SELECTOR_ZERO_ENTRIES];
  for (UINT32 i = 0; i < SELECTOR_ZERO_ENTRIES; ++i) {
    const REGISTER_SETTING &setting = SELECTOR_ZERO_TABLE.Settings[i < SHARED_SETTING ? i : SHARED_SETTING];
    table[i].Group = SELECTOR_ZERO_TABLE.Groups[i];
    table[i].RegisterId = setting.RegisterId;
    table[i].AndMask = setting.AndMask;
    table[i].OrValue = setting.OrValue;
  }

  // The token is read once for each override, both before the selector is looked at. The accessor
  // answers the same protocol every time: asked once here.
  PCD_PROTOCOL *const pcd = GetPcdProtocol();
  if (SELECTOR_ZERO_OVERRIDE[(pcd->Get32(PlatformConfigToken) & SELECTOR_ZERO_BITS) >> 3]) {
    table[1].OrValue = ENTRY1_OVERRIDE;
    table[2].OrValue = ENTRY2_OVERRIDE;
  }
  const UINT32 lowBits = pcd->Get32(PlatformConfigToken) & SELECTOR_ONE_BITS;
  if (Selector > 1) return EFI_SUCCESS;

  UINT32 size = sizeof(table);
  if (Selector == 1) {
    size = SELECTOR_ONE_ENTRIES * sizeof(REGISTER_TABLE_ENTRY);
    table[0].OrValue = SELECTOR_ONE_ENTRY0_VALUE;
    table[1].OrValue = lowBits == SELECTOR_ONE_ENTRY1_BITS ? SELECTOR_ONE_ENTRY1_OVERRIDE : ENTRY1_OVERRIDE;
    table[2].OrValue = ENTRY2_OVERRIDE;
    if (lowBits == SELECTOR_ONE_ENTRY3_BITS) table[3].OrValue = SELECTOR_ONE_ENTRY3_OVERRIDE;
  }
  ApplyRegisterTable(Selector, table, size);
  return EFI_SUCCESS;
}
