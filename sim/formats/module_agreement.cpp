// The one place where the board's definitions meet the modules' own: every GUID, token, offset
// and size the board, tools and tests use is compared here with the module's declaration, so a
// wrong byte on either side fails the build. Nothing else on the board side includes a module
// header for a format or a constant.
#include "drivercore/platform_constants.h"
#include "firmware/pcd_protocol.h"
#include "firmware/pei_services.h"
#include "firmware/smm_access.h"
#include "firmware/smm_communication.h"
#include "firmware/smm_services.h"
#include "hookdxe/hook_protocol.h"
#include "hookdxe/port_policy_record.h"
#include "hookdxe/register_access_protocol.h"
#include "hookdxe/register_walker.h"
#include "hookdxe/script_mem_write_node.h"
#include "memdatapei/memory_data_ppi.h"
#include "memdatapei/memory_data_table.h"
#include "scriptstore/script_table.h"
#include "scriptstore/script_vault_entries.h"
#include "scriptstore/store_internal.h"
#include "scriptstore/vault_message.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/lpc_bridge.h"
#include "sim/formats/memory_data.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/port_policy.h"
#include "sim/formats/register_table.h"
#include "sim/formats/script_table.h"
#include "sim/formats/vault_message.h"

namespace formats {
namespace {

// Every board-side name here is kCamelCase and every module name UPPER_CASE or a database name:
// a line that named the module's constant on both sides would compare it with itself. For GUIDs
// the check also holds the two to be different objects.
consteval bool Agree(const EFI_GUID &ours, const EFI_GUID &theirs) {
  // The parameters are references so that the addresses are those of the named constants; passed
  // by value, the two would be separate copies and the address test would hold for one constant
  // named twice.
  return &ours != &theirs && GuidEquals(ours, theirs);
}

// GUIDs. The ready-to-boot group's GUID is private to the driver's entry point; the start-up
// test compares the group the driver joins with kReadyToBootGroupGuid instead.
static_assert(Agree(kPlatformHookProtocolGuid, PLATFORM_HOOK_PROTOCOL_GUID));
static_assert(Agree(kMemoryDataPpiGuid, MEMORY_DATA_PPI_GUID));
static_assert(Agree(kPcdProtocolGuid, PCD_PROTOCOL_GUID));
static_assert(Agree(kSmmBase2ProtocolGuid, EFI_SMM_BASE2_PROTOCOL_GUID));
static_assert(Agree(kSmmAccess2ProtocolGuid, EFI_SMM_ACCESS2_PROTOCOL_GUID));
static_assert(Agree(kSmmCommunicationProtocolGuid, EFI_SMM_COMMUNICATION_PROTOCOL_GUID));
// Ready-to-lock has two GUIDs, one for the DXE protocol database and one for the SMM one. Their
// values differ, so exchanging them on one side fails both this line and the next.
static_assert(Agree(kDxeSmmReadyToLockProtocolGuid, EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID));
static_assert(Agree(kSmmReadyToLockProtocolGuid, EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID));
static_assert(Agree(kPeiStallPpiGuid, EFI_PEI_STALL_PPI_GUID));
static_assert(Agree(kRegisterAccessProtocolGuid, REGISTER_ACCESS_PROTOCOL_GUID));
static_assert(Agree(kExternalHookProtocolGuid, EXTERNAL_HOOK_PROTOCOL_GUID));
static_assert(Agree(kVaultMessageGuid, VAULT_MESSAGE_GUID));
static_assert(Agree(kScriptDataGuid, SCRIPT_DATA_GUID));
static_assert(Agree(kScriptLockCopyGuid, SCRIPT_LOCK_COPY_GUID));
static_assert(Agree(kScriptBaseGuid, SCRIPT_BASE_GUID));

// PCD tokens, and the list that names them: each module token's name finds its own number there.
static_assert(kPlatformConfigToken == PlatformConfigToken);
// This token leads to the shared record and the next one to the SMM copy. Both are plain integers,
// so the compiler would accept them exchanged; only the comparison of values catches it.
static_assert(kScriptRecordToken == ScriptRecordToken);
static_assert(kSmmScriptRecordToken == SmmScriptRecordToken);

consteval bool NamesEqual(const char *a, const char *b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}
consteval bool TokenListed(const char *name, UINT64 number) {
  const PcdToken *token = FindPcdToken(number);
  return token != nullptr && NamesEqual(token->Name, name);
}
#define TOKEN_LISTED_UNDER_ITS_NAME(module_token) static_assert(TokenListed(#module_token, module_token))
TOKEN_LISTED_UNDER_ITS_NAME(PlatformConfigToken);
TOKEN_LISTED_UNDER_ITS_NAME(ScriptRecordToken);
TOKEN_LISTED_UNDER_ITS_NAME(SmmScriptRecordToken);
#undef TOKEN_LISTED_UNDER_ITS_NAME

// The LPC bridge and its ACPI registers, which the driver programs and the board's bridge answers.
static_assert(kLpcBus == LPC_BUS && kLpcDevice == LPC_DEVICE && kLpcFunction == LPC_FUNCTION);
static_assert(kLpcAcpiBaseRegister == LPC_ACPI_BASE_REGISTER);
static_assert(kLpcAcpiControlRegister == LPC_ACPI_CONTROL_REGISTER);

// The hook protocol and the external hook's member.
static_assert(kHookSlotCount * kHookSlotSize == sizeof(PLATFORM_HOOK_PROTOCOL));
// With an interface of 0, HookSlotAddress returns the bare offset, which can be compared with a
// member's: slot 7 gives 7 * 8 = 0x38.
static_assert(HookSlotAddress(0, kEmptyHookSlot) == FW_OFFSET_OF(PLATFORM_HOOK_PROTOCOL, Slot7));
static_assert(HookSlotAddress(0, kPortPolicySlot) == FW_OFFSET_OF(PLATFORM_HOOK_PROTOCOL, Slot8));
static_assert(HookSlotAddress(0, kRegisterTableSlot) == FW_OFFSET_OF(PLATFORM_HOOK_PROTOCOL, Slot9));
// The last slot is derived from the count: (11 - 1) * 8 = 0x50. Together with the size check
// above, this leaves exactly one pointer-wide slot from Slot10 to the end.
static_assert(HookSlotAddress(0, kHookSlotCount - 1) == FW_OFFSET_OF(PLATFORM_HOOK_PROTOCOL, Slot10));
// 0x18 is 3 * 8, the fourth pointer, where InstallExternalHook writes its Forward service.
static_assert(kExternalHookForwardOffset == FW_OFFSET_OF(EXTERNAL_HOOK_PROTOCOL, Forward));
// InstallExternalHook allocates 8 bytes a member, 32 in all, so this also ties that allocation to
// the module's structure when VOID * is 8 bytes wide.
static_assert(kExternalHookMemberCount * sizeof(VOID *) == sizeof(EXTERNAL_HOOK_PROTOCOL));

// Register tables and REGISTER_ACCESS_PROTOCOL.
static_assert(sizeof(RegisterTableEntry) == sizeof(REGISTER_TABLE_ENTRY));
// Group has no line of its own: RegisterId at offset 4 leaves just its four bytes in front. A
// table is an array of these entries, so the size check above also fixes the 16-byte step from one
// entry to the next.
static_assert(FW_OFFSET_OF(RegisterTableEntry, RegisterId) == FW_OFFSET_OF(REGISTER_TABLE_ENTRY, RegisterId));
static_assert(FW_OFFSET_OF(RegisterTableEntry, AndMask) == FW_OFFSET_OF(REGISTER_TABLE_ENTRY, AndMask));
static_assert(FW_OFFSET_OF(RegisterTableEntry, OrValue) == FW_OFFSET_OF(REGISTER_TABLE_ENTRY, OrValue));
static_assert(kRegisterAddressMember == FW_OFFSET_OF(REGISTER_ACCESS_PROTOCOL, RegisterAddress));
static_assert(kRegisterReadMember == FW_OFFSET_OF(REGISTER_ACCESS_PROTOCOL, RegisterRead));
static_assert(kRegisterWriteMember == FW_OFFSET_OF(REGISTER_ACCESS_PROTOCOL, RegisterWrite));
// The three offsets above end at 0x10 + 8 = 24 bytes, and the total size shows that no further
// member follows RegisterWrite.
static_assert(kRegisterAccessMemberCount * sizeof(VOID *) == sizeof(REGISTER_ACCESS_PROTOCOL));
static_assert(kRegisterAddressAttribute == REGISTER_ADDRESS_ATTRIBUTE);

// The resume script table and its nodes.
static_assert(sizeof(ScriptTableRecord) == sizeof(SCRIPT_TABLE_RECORD));
// Base is covered by what surrounds it: Length at 8 leaves eight bytes ahead of it. The other
// offsets are 12, 14 and 15, which with the size of 16 leave Frozen and SmmOwned one byte each.
static_assert(FW_OFFSET_OF(ScriptTableRecord, Length) == FW_OFFSET_OF(SCRIPT_TABLE_RECORD, Length));
static_assert(FW_OFFSET_OF(ScriptTableRecord, PageCount) == FW_OFFSET_OF(SCRIPT_TABLE_RECORD, PageCount));
static_assert(FW_OFFSET_OF(ScriptTableRecord, Frozen) == FW_OFFSET_OF(SCRIPT_TABLE_RECORD, Frozen));
static_assert(FW_OFFSET_OF(ScriptTableRecord, SmmOwned) == FW_OFFSET_OF(SCRIPT_TABLE_RECORD, SmmOwned));
static_assert(sizeof(ScriptNodeHead) == sizeof(SCRIPT_NODE_HEAD));
static_assert(sizeof(ScriptTableHeader) == sizeof(SCRIPT_TABLE_HEADER));
// The offset is 2 + 1 + 2 = 5 only because the header is byte-packed; with natural alignment the
// 32-bit TotalLength would move to 8.
static_assert(kScriptTotalLengthOffset == FW_OFFSET_OF(SCRIPT_TABLE_HEADER, TotalLength));
static_assert(sizeof(ScriptTerminator) == sizeof(SCRIPT_TERMINATOR));
static_assert(kScriptTableHeaderOpCode == SCRIPT_TABLE_HEADER_OPCODE);
static_assert(kScriptTerminatorOpCode == SCRIPT_TERMINATOR_OPCODE);
static_assert(kScriptMemWriteOpCode == SCRIPT_MEM_WRITE_OPCODE);
static_assert(kScriptWidthUint32 == SCRIPT_WIDTH_UINT32);
// Packed, the fields add up to 2 + 1 + 4 + 4 + 8 + 4 = 23 bytes. NodeLength is a single byte
// holding this size, so a node of this type must stay within 255.
static_assert(sizeof(ScriptMemWriteNode) == sizeof(SCRIPT_MEM_WRITE_NODE));
static_assert(FW_OFFSET_OF(ScriptMemWriteNode, Width) == FW_OFFSET_OF(SCRIPT_MEM_WRITE_NODE, Width));
static_assert(FW_OFFSET_OF(ScriptMemWriteNode, Count) == FW_OFFSET_OF(SCRIPT_MEM_WRITE_NODE, Count));
static_assert(FW_OFFSET_OF(ScriptMemWriteNode, Address) == FW_OFFSET_OF(SCRIPT_MEM_WRITE_NODE, Address));
// Value's offset, 19, is also kScriptMemWriteFixedLength, the part shared by nodes of any width
// and count, so a shift here would move the start of the values for them too.
static_assert(FW_OFFSET_OF(ScriptMemWriteNode, Value) == FW_OFFSET_OF(SCRIPT_MEM_WRITE_NODE, Value));
static_assert(kScriptPageSize == SCRIPT_PAGE_SIZE);
static_assert(kScriptFirstPageCount == SCRIPT_FIRST_PAGE_COUNT);
static_assert(kScriptGrowthPages == SCRIPT_GROWTH_PAGES);
// With these numbers a first table has 4 * 4096 = 16384 bytes, and the two reserved pages take
// 8192 of them.
static_assert(kScriptReservedPages == SCRIPT_RESERVED_PAGES);

// Vault messages: the common part, each command's code, field offsets and payload, and the
// payload length of every row of the board's table.
static_assert(sizeof(VaultMessageHeader) == FW_OFFSET_OF(VAULT_MESSAGE, Fields));
static_assert(FW_OFFSET_OF(VaultMessageHeader, MessageLength) == FW_OFFSET_OF(VAULT_MESSAGE, MessageLength));
// The module nests Command, PayloadLength and Status in Parameter, while the board's header is
// flat; comparing offsets from the start of the message (24, 28 and 32) bridges the two shapes.
static_assert(FW_OFFSET_OF(VaultMessageHeader, Command) == FW_OFFSET_OF(VAULT_MESSAGE, Parameter.Command));
static_assert(FW_OFFSET_OF(VaultMessageHeader, PayloadLength) ==
              FW_OFFSET_OF(VAULT_MESSAGE, Parameter.PayloadLength));
static_assert(kVaultStatusOffset == FW_OFFSET_OF(VAULT_MESSAGE, Parameter.Status));
static_assert(FW_OFFSET_OF(VaultMessageHeader, EntryGuid) == FW_OFFSET_OF(VAULT_MESSAGE, EntryGuid));
// MessageLength counts from this offset, 16 + 8 = 24, so both sides must agree on it for the
// length to cover the same bytes.
static_assert(kVaultCommunicateHeaderSize == VAULT_PAYLOAD_OFFSET);
// The longest message is the one with three fields, update: 56 + 3 * 8 = 80. A fourth field that
// enlarges VAULT_MESSAGE fails here until kVaultMaxFields follows.
static_assert(kVaultLargestMessage == sizeof(VAULT_MESSAGE));
// The board's value has all 64 bits set; an unsigned 32-bit constant of all ones would not compare
// equal to it.
static_assert(kVaultNotAnswered == STATUS_NOT_ANSWERED);
static_assert(kVaultAttributeRestoreInPlace == VAULT_ATTRIBUTE_RESTORE_IN_PLACE);
static_assert(kVaultCommandSave == VAULT_COMMAND_SAVE);
static_assert(kVaultCommandUpdate == VAULT_COMMAND_UPDATE);
static_assert(kVaultCommandRestore == VAULT_COMMAND_RESTORE);
static_assert(kVaultCommandSetAttributes == VAULT_COMMAND_SET_ATTRIBUTES);

// Walks the board's table, so a new row is compared without another line here. The module's
// VaultPayloadLength must be usable at compile time for this to build.
consteval bool EveryCommandHasTheModulesPayload() {
  for (const VaultCommand &command : kVaultCommands) {
    // The board derives its length from the number of named fields: 56 - 24 = 32 bytes plus 8 for
    // each, which gives 48 for save and restore, 56 for update and 40 for set-attributes.
    if (VaultPayloadLength(command.code) != command.PayloadLength()) return false;
  }
  return true;
}
static_assert(EveryCommandHasTheModulesPayload());

// Finds a field's offset by name through the command's row. An unknown code makes FindVaultCommand
// return nullptr, and following it is not a constant expression, so the assertion does not
// compile. An unknown name yields FieldCount(): for save that is index 2, offset 56 + 2 * 8 = 72,
// just past its last field at 64, so the comparison with a real member fails.
constexpr UINT64 FieldAt(UINT32 command, const char *field) {
  return VaultCommand::FieldOffset(FindVaultCommand(command)->FieldIndex(field));
}
static_assert(FieldAt(kVaultCommandSave, "buffer") == FW_OFFSET_OF(VAULT_MESSAGE, Fields.Save.Buffer));
static_assert(FieldAt(kVaultCommandSave, "length") == FW_OFFSET_OF(VAULT_MESSAGE, Fields.Save.Length));
// Update carries an offset first, so its buffer lies at 64 and its length at 72, each 8 bytes
// later than in save and restore.
static_assert(FieldAt(kVaultCommandUpdate, "offset") == FW_OFFSET_OF(VAULT_MESSAGE, Fields.Update.Offset));
static_assert(FieldAt(kVaultCommandUpdate, "buffer") == FW_OFFSET_OF(VAULT_MESSAGE, Fields.Update.Buffer));
static_assert(FieldAt(kVaultCommandUpdate, "length") == FW_OFFSET_OF(VAULT_MESSAGE, Fields.Update.Length));
static_assert(FieldAt(kVaultCommandRestore, "buffer") == FW_OFFSET_OF(VAULT_MESSAGE, Fields.Restore.Buffer));
static_assert(FieldAt(kVaultCommandRestore, "length") == FW_OFFSET_OF(VAULT_MESSAGE, Fields.Restore.Length));
// The command's only field, so it lies at 56, directly behind the entry GUID.
static_assert(FieldAt(kVaultCommandSetAttributes, "attributes") ==
              FW_OFFSET_OF(VAULT_MESSAGE, Fields.SetAttributes.Attributes));

// Port policy record.
static_assert(kPortCount == PORT_POLICY_RECORD::PortCount);
static_assert(kPortSettingA == PORT_POLICY_RECORD::PortSettingA);
static_assert(kPortSettingB == PORT_POLICY_RECORD::PortSettingB);
static_assert(kPortSettingC == PORT_POLICY_RECORD::PortSettingC);
static_assert(kPortSettingUnset == PORT_SETTING_UNSET);
static_assert(kPortFlags1 == PORT_POLICY_RECORD::PortFlags1);
static_assert(kPortFlags2 == PORT_POLICY_RECORD::PortFlags2);
// The module names the last byte written, 0x979, and the board the length, 0x97A, hence the + 1.
static_assert(kPortPolicyRecordSize == PORT_POLICY_RECORD::LastWrittenByte + 1);
static_assert(kPortFlagEntrySize == PORT_FLAG_ENTRY::Size);
static_assert(kPortFlagGroupA == PORT_FLAG_ENTRY::GroupAFlags);
// Group B's third byte in the second port's entry of kPortFlags2 is that last byte: 0x964 + 11 + 8
// + 2 = 0x979. Changing the entry size, this offset or the port count therefore affects the
// record's length as well.
static_assert(kPortFlagGroupB == PORT_FLAG_ENTRY::GroupBFlags);
static_assert(kPortFlagGroupC == PORT_FLAG_ENTRY::GroupCFlag);

// The module keeps its byte fields and its word fields in two tables, in this order.
consteval bool FixedFieldsAgree() {
  using R = PORT_POLICY_RECORD;
  constexpr UINTN count = sizeof(kPortPolicyFixedFields) / sizeof(kPortPolicyFixedFields[0]);
  // Has to come before the loop: equal counts keep i - R::FixedByteCount within FixedWords, and a
  // row missing on either side is caught here.
  if (count != R::FixedByteCount + R::FixedWordCount) return false;
  for (UINTN i = 0; i < count; ++i) {
    const PortPolicyFixedField &ours = kPortPolicyFixedFields[i];
    const bool byte = i < R::FixedByteCount;
    // The board's rows are five of one byte, then five of two. With five byte fields, row 5 (0x38,
    // 2, 15) is compared with FixedWords[0]. Rows are matched by position, so the same fields in
    // another order do not agree.
    const PORT_POLICY_FIXED_FIELD &theirs = byte ? R::FixedBytes[i] : R::FixedWords[i - R::FixedByteCount];
    // The expected width comes from which module table the row falls in, so a field moved from the
    // byte table to the word table fails even if its offset and value stay the same.
    if (ours.Offset != theirs.Offset || ours.Width != (byte ? 1 : 2) || ours.Value != theirs.Value)
      return false;
  }
  return true;
}
static_assert(FixedFieldsAgree());

// MEMORY_DATA_PPI and MemoryDataTable.
static_assert(kMemoryDataPpiSlotCount == MEMORY_DATA_PPI_SLOT_COUNT);
// 13 head bytes, 20 * 4 = 80 and 20 single bytes make 113; the offsets below, 13 and 93, fix where
// each part begins.
static_assert(sizeof(MemoryDataRecord) == sizeof(MEMORY_DATA_RECORD));
static_assert(FW_OFFSET_OF(MemoryDataRecord, FourByteEntries) ==
              FW_OFFSET_OF(MEMORY_DATA_RECORD, FourByteEntries));
static_assert(FW_OFFSET_OF(MemoryDataRecord, OneByteEntries) ==
              FW_OFFSET_OF(MEMORY_DATA_RECORD, OneByteEntries));
static_assert(kMemoryDataRecordCount == MEMORY_DATA_RECORD_COUNT);
// 4 * 113 = 452 leaves no room for padding between records or after the last, so record i begins
// at i * 113 on both sides.
static_assert(kMemoryDataTableSize == sizeof(MEMORY_DATA_TABLE));

}  // namespace
}  // namespace formats
