// PLATFORM_HOOK_PROTOCOL: eleven consecutive slots, installed by address from a constant table.
#pragma once

#include "firmware/boot_services.h"
#include "firmware/module_export.h"

// Lays out the table of function pointers that the driver publishes, and the routines that fill
// it. Callers reach a routine by its position, so the order of the slots is the interface. Slots
// 0, 2 and 5 give fixed boolean answers, slots 1 and 6 a fixed success; slot 10 passes its three
// arguments on to a second protocol, found by its own GUID.
inline constexpr EFI_GUID kPlatformHookProtocolGuid = Guid("6B588D7C-C72E-4A78-8858-77E1DA8FC7F7");
inline constexpr EFI_GUID kExternalHookProtocolGuid = Guid("7BC8EEE1-2F92-466D-BC5A-A50DA12D1ED3");

using HOOK_ANSWER_BOOLEAN = BOOLEAN(EFIAPI *)();
using HOOK_ANSWER_STATUS = EFI_STATUS(EFIAPI *)();
using HOOK_CLEAR_RECORD = EFI_STATUS(EFIAPI *)(UINT8 *Record);
using HOOK_READ_STATION_ADDRESSES = EFI_STATUS(EFIAPI *)(UINT8 *RecordA, UINT8 *RecordB);
using HOOK_APPLY_PORT_POLICY_DEFAULTS = EFI_STATUS(EFIAPI *)(UINT8 *Record);
using HOOK_PROGRAM_REGISTER_TABLE = EFI_STATUS(EFIAPI *)(UINT64 Unused, UINT8 Selector, UINT8 AlsoUnused);
using HOOK_FORWARD_EXTERNAL = EFI_STATUS(EFIAPI *)(UINT64 A, UINT64 B, UINT64 C);

struct PLATFORM_HOOK_PROTOCOL {
  HOOK_ANSWER_BOOLEAN Slot0;
  HOOK_ANSWER_STATUS Slot1;
  HOOK_ANSWER_BOOLEAN Slot2;
  HOOK_CLEAR_RECORD Slot3;
  HOOK_READ_STATION_ADDRESSES Slot4;
  HOOK_ANSWER_BOOLEAN Slot5;
  HOOK_ANSWER_STATUS Slot6;
  // Null in the installed table, but it must stay: without it Slot8 to Slot10 would each move down
  // one position.
  VOID *Slot7;
  HOOK_APPLY_PORT_POLICY_DEFAULTS Slot8;
  HOOK_PROGRAM_REGISTER_TABLE Slot9;
  HOOK_FORWARD_EXTERNAL Slot10;
};
static_assert(sizeof(PLATFORM_HOOK_PROTOCOL) == 11 * sizeof(VOID *));
// With 8-byte pointers Slot10 lies at 80 and the table takes 88 bytes.
static_assert(FW_OFFSET_OF(PLATFORM_HOOK_PROTOCOL, Slot10) == 10 * sizeof(VOID *));

// The outside protocol that slot 10 forwards to; only its 4th member is used.
using EXTERNAL_HOOK_FORWARD = EFI_STATUS(EFIAPI *)(UINT64 A, UINT64 B, UINT64 C);
struct EXTERNAL_HOOK_PROTOCOL {
  VOID *Member0;
  VOID *Member1;
  VOID *Member2;
  EXTERNAL_HOOK_FORWARD Forward;
};
static_assert(FW_OFFSET_OF(EXTERNAL_HOOK_PROTOCOL, Forward) == 3 * sizeof(VOID *));
template <>
struct PROTOCOL_GUID<EXTERNAL_HOOK_PROTOCOL> {
  static constexpr const EFI_GUID &Value = kExternalHookProtocolGuid;
};

// The extern "C" makes this a declaration only and gives the const table external linkage, so
// other files can take its address.
MODULE_EXPORT const PLATFORM_HOOK_PROTOCOL PlatformHookProtocol;

MODULE_EXPORT EFIAPI BOOLEAN HookAnswerFalse();
MODULE_EXPORT EFIAPI BOOLEAN HookAnswerTrue();
MODULE_EXPORT EFIAPI EFI_STATUS HookAnswerSuccess();
// Record must point to at least 10 writable bytes; exactly 10 are zeroed.
MODULE_EXPORT EFIAPI EFI_STATUS HookClearRecord(UINT8 *Record);
MODULE_EXPORT EFIAPI EFI_STATUS HookReadStationAddresses(UINT8 *RecordA, UINT8 *RecordB);
MODULE_EXPORT EFIAPI EFI_STATUS HookApplyPortPolicyDefaults(UINT8 *Record);
MODULE_EXPORT EFIAPI EFI_STATUS HookProgramRegisterTable(UINT64 Unused, UINT8 Selector, UINT8 AlsoUnused);
// Looks the protocol up again on each call and returns EFI_SUCCESS even when it is absent; the
// status from Forward is dropped.
MODULE_EXPORT EFIAPI EFI_STATUS HookForwardExternal(UINT64 A, UINT64 B, UINT64 C);
