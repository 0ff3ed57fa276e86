// Slot 8: fills the board's defaults into the chipset component's port policy record, writes the
// fixed board values and derives the per-port flag bytes. Keeps nothing between calls.
#include "hookdxe/port_policy_defaults.h"

#include "drivercore/pcd_access.h"
#include "drivercore/platform_constants.h"
#include "firmware/pcd_protocol.h"
#include "hookdxe/hook_protocol.h"

using R = PORT_POLICY_RECORD;
using E = PORT_FLAG_ENTRY;

namespace {

// Which of a three-flag group's flags a PortSettingA or PortSettingB value chooses.
struct FLAG_CHOICE {
  UINT8 Chosen[3];
};
constexpr FLAG_CHOICE CHOICE_BY_SETTING[] = {
    {{0, 0, 0}},  // 0, and every value past the table
    {{1, 0, 0}},  // 1
    {{0, 0, 1}},  // 2
    {{1, 0, 1}},  // 3
    {{1, 1, 1}},  // 4
};
constexpr UINTN CHOICE_COUNT = sizeof(CHOICE_BY_SETTING) / sizeof(CHOICE_BY_SETTING[0]);
// Each choice is stored as the flag's value, so it may only be 0 or 1.
consteval bool ChoicesAreFlagValues() {
  for (const FLAG_CHOICE &choice : CHOICE_BY_SETTING) {
    for (UINT8 chosen : choice.Chosen) {
      if (chosen > 1) return false;
    }
  }
  return true;
}
static_assert(ChoicesAreFlagValues());

// The one setting value that chooses PortSettingC's single flag.
constexpr UINT8 GROUP_C_CHOSEN_BY = 1;

// Bits 3 to 5 of PlatformConfigToken decide PortSettingA for port 0.
constexpr UINT32 PORT_ZERO_SETTING_A_BITS = 0x38;
constexpr UINT8 PORT_ZERO_SETTING_A_BY_BITS[8] = {
    4, PORT_SETTING_UNSET, PORT_SETTING_UNSET, PORT_SETTING_UNSET, 3, 3, PORT_SETTING_UNSET, 4,
};

// A flag chosen becomes 1 in both tables; one not chosen becomes 0 in PortFlags2 only. `Chosen` is
// 0 or 1, stored as it is.
void WriteFlag(UINT8 *Entry1, UINT8 *Entry2, UINTN Byte, UINT8 Chosen) {
  if (Chosen != 0) Entry1[Byte] = 1;
  Entry2[Byte] = Chosen;
}

// A setting's default where the caller left it unset, in the order they are applied; one table
// and one loop in place of six compare-and-store sequences.
struct SETTING_DEFAULT {
  UINT8 Setting;  // offset from PortSettingA
  UINT8 Value;
};
// A default no setting takes: PlatformConfigToken decides it instead.
constexpr UINT8 BY_PLATFORM_CONFIG = PORT_SETTING_UNSET;
constexpr SETTING_DEFAULT SETTING_DEFAULTS[] = {
    {R::PortSettingC - R::PortSettingA + 0, 1},
    {0, BY_PLATFORM_CONFIG},
    {R::PortSettingB - R::PortSettingA + 0, 3},
    {R::PortSettingC - R::PortSettingA + 1, 1},
    {1, 4},
    {R::PortSettingB - R::PortSettingA + 1, 4},
};

// Each field written by an instruction of its own, its offset and value in it: the tables are
// read as the image is compiled, so neither they nor a loop over them are kept. One routine a
// field, each called once and so folded into the one before.
struct FW_PACKED UNALIGNED_UINT16 {
  UINT16 Value;
};
template <UINTN Field = 0>
void WriteFixedFields(UINT8 *Record) {
  if constexpr (Field < R::FixedByteCount) {
    Record[R::FixedBytes[Field].Offset] = R::FixedBytes[Field].Value;
    WriteFixedFields<Field + 1>(Record);
  } else if constexpr (Field < R::FixedByteCount + R::FixedWordCount) {
    constexpr PORT_POLICY_FIXED_FIELD field = R::FixedWords[Field - R::FixedByteCount];
    reinterpret_cast<UNALIGNED_UINT16 *>(Record + field.Offset)->Value = field.Value;
    WriteFixedFields<Field + 1>(Record);
  }
}

void SetPortFlags(UINT8 *Record, UINT32 Port) {
  UINT8 *flags1 = Record + R::PortFlags1;
  UINT8 *flags2 = Record + R::PortFlags2;
  SetPortFlagGroup(PORT_FLAG_GROUP_C, Port, Record[R::PortSettingC + Port], flags1, flags2);
  SetPortFlagGroup(PORT_FLAG_GROUP_A, Port, Record[R::PortSettingA + Port], flags1, flags2);
  SetPortFlagGroup(PORT_FLAG_GROUP_B, Port, Record[R::PortSettingB + Port], flags1, flags2);
}

}  // namespace

void EFIAPI SetPortFlagGroup(UINT32 Group, UINT32 Port, UINT8 Setting, UINT8 *PortFlags1, UINT8 *PortFlags2) {
  UINT8 *entry1 = PortFlags1 + E::Size * Port;
  UINT8 *entry2 = PortFlags2 + E::Size * Port;
  if (Group == PORT_FLAG_GROUP_A || Group == PORT_FLAG_GROUP_B) {
    const FLAG_CHOICE &choice = CHOICE_BY_SETTING[Setting < CHOICE_COUNT ? Setting : 0];
    const UINTN first = Group == PORT_FLAG_GROUP_A ? E::GroupAFlags : E::GroupBFlags;
    // Tested at its foot, as the count is fixed: one jump fewer.
    UINTN i = 0;
    do WriteFlag(entry1, entry2, first + i, choice.Chosen[i]);
    while (++i < 3);
  } else if (Group == PORT_FLAG_GROUP_C) {
    WriteFlag(entry1, entry2, E::GroupCFlag, Setting == GROUP_C_CHOSEN_BY ? 1 : 0);
  }
}

EFI_STATUS EFIAPI HookApplyPortPolicyDefaults(UINT8 *Record) {
  // Tested at its foot, as the table is not empty: one jump fewer.
  const SETTING_DEFAULT *entry = SETTING_DEFAULTS;
  do {
    UINT8 &setting = Record[R::PortSettingA + entry->Setting];
    if (setting != PORT_SETTING_UNSET) continue;
    UINT8 value = entry->Value;
    // The token is read only when the board has a say in this setting.
    if (value == BY_PLATFORM_CONFIG) {
      const UINT32 token = GetPcdProtocol()->Get32(PlatformConfigToken);
      value = PORT_ZERO_SETTING_A_BY_BITS[(token & PORT_ZERO_SETTING_A_BITS) >> 3];
    }
    setting = value;
  } while (++entry != SETTING_DEFAULTS + sizeof(SETTING_DEFAULTS) / sizeof(SETTING_DEFAULTS[0]));

  WriteFixedFields(Record);

  UINT32 port = 0;
  do SetPortFlags(Record, port);
  while (++port < R::PortCount);
  return EFI_SUCCESS;
}
