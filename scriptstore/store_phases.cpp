// The store's start-up in each loaded copy, and the two lock points: the DXE side freezes the
// table and saves it in the vault, the SMM side takes the store over.
#include "drivercore/driver_tables.h"
#include "drivercore/locate_protocol.h"
#include "drivercore/pcd_access.h"
#include "drivercore/platform_constants.h"
#include "drivercore/smram_map.h"
#include "firmware/smm_services.h"
#include "scriptstore/script_vault_entries.h"
#include "scriptstore/store_internal.h"
#include "scriptstore/vault_client.h"
#include "scriptstore/vault_message.h"

SCRIPT_TABLE_RECORD *SmmRecord;

namespace {

// The copy that made the record freezes the table for everyone: run the notification at once and
// again whenever the DXE ready-to-lock protocol is installed. This and StartSmmSide are left for
// the optimiser to fold into ScriptStoreInit: out of line their locals were off the stack while
// the record was opened, at a cost in code, and the entry's stack is within its budget either way.
void ArrangeDxeReadyToLock() {
  EFI_BOOT_SERVICES *bs = StartupTables.BootServices;
  EFI_EVENT event = nullptr;
  bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnDxeSmmReadyToLock, nullptr, &event);
  VOID *registration;  // written by the service and never read: no zeroing
  bs->RegisterProtocolNotify(ServiceGuid(EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID), event, &registration);
  bs->SignalEvent(event);
}

// The SMM system table when this copy runs in SMM, NULL otherwise.
EFI_SMM_SYSTEM_TABLE2 *LocateSmst() {
  EFI_SMM_BASE2_PROTOCOL *base = nullptr;
  if (IsError(LocateProtocol(StartupTables, &base))) return nullptr;
  BOOLEAN inSmm = FALSE;
  if (IsError(base->InSmm(base, &inSmm)) || !inSmm) return nullptr;
  EFI_SMM_SYSTEM_TABLE2 *smst = nullptr;
  if (IsError(base->GetSmstLocation(base, &smst))) return nullptr;
  return smst;
}

// Finds the SMM record through token 63, creating it from SMRAM pool when no SMM copy has yet.
SCRIPT_TABLE_RECORD *OpenSmmRecord(EFI_SMM_SYSTEM_TABLE2 &Smst) {
  UINT64 address = GetPcdProtocol()->Get64(SmmScriptRecordToken);
  // Code outside SMM may have set the token first: only a record in SMRAM is this copy's.
  if (!RangeInsideSmram(address, sizeof(SCRIPT_TABLE_RECORD))) address = 0;
  if (address == 0) {
    VOID *pool = nullptr;
    if (IsError(Smst.SmmAllocatePool(EfiRuntimeServicesData, sizeof(SCRIPT_TABLE_RECORD), &pool)))
      return nullptr;
    // The pool's address is read once into a local, not again after the PCD call.
    SCRIPT_TABLE_RECORD *record = static_cast<SCRIPT_TABLE_RECORD *>(pool);
    GetPcdProtocol()->Set64(SmmScriptRecordToken, UINT64(reinterpret_cast<UINTN>(record)));
    // One record assignment: the same zero bytes as a byte loop, in far fewer instructions.
    *record = SCRIPT_TABLE_RECORD{};
    return record;
  }
  return reinterpret_cast<SCRIPT_TABLE_RECORD *>(UINTN(address));
}

// In SMM: opens the SMM record and arranges the SMM ready-to-lock point. Outside SMM: nothing.
EFI_STATUS StartSmmSide() {
  EFI_SMM_SYSTEM_TABLE2 *smst = LocateSmst();
  if (smst == nullptr) return EFI_SUCCESS;
  LoadSmramMap();
  SCRIPT_TABLE_RECORD *record = OpenSmmRecord(*smst);
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  SmmRecord = record;

  // Preset to NULL: the SMM foundation reads the variable in as well as writing it out.
  VOID *registration = nullptr;
  smst->SmmRegisterProtocolNotify(&EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, OnSmmReadyToLock, &registration);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ScriptStoreInit(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  const SCRIPT_RECORD_OPENING opening = ScriptOpenRecord();
  if (opening == SCRIPT_RECORD_NOT_CREATED) return EFI_OUT_OF_RESOURCES;
  if (opening == SCRIPT_RECORD_CREATED) ArrangeDxeReadyToLock();
  return StartSmmSide();
}

void EFIAPI OnDxeSmmReadyToLock(EFI_EVENT, VOID *) {
  EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL *lock = nullptr;
  if (IsError(LocateProtocol(StartupTables, &lock))) return;
  // The record is read once, when the lock point comes; the close and the saves use that copy. In
  // SMM, a record moved into SMRAM (or with a table it cannot hold) is never closed or saved.
  SCRIPT_TABLE_RECORD *record = ActiveRecord;
  SCRIPT_TABLE_RECORD closing;
  // Only the first run that finds the protocol acts.
  if (!ScriptCopyActiveRecord(record, closing) || closing.Frozen) return;

  const UINT8 *table = ScriptCloseTableOf(closing);
  record->Frozen = TRUE;
  const UINT64 length = UINT64(closing.Length) + sizeof(SCRIPT_TERMINATOR);
  VaultSave(&SCRIPT_DATA_GUID, table, length);
  VaultSetAttributes(&SCRIPT_DATA_GUID, VAULT_ATTRIBUTE_RESTORE_IN_PLACE);
  VaultSave(&SCRIPT_LOCK_COPY_GUID, table, length);
  // Restored in place into the record on resume, so saved from the record itself.
  VaultSave(&SCRIPT_BASE_GUID, record, sizeof record->Base);
  VaultSetAttributes(&SCRIPT_BASE_GUID, VAULT_ATTRIBUTE_RESTORE_IN_PLACE);
}

// Without the DXE lock protocol the table is taken over neither closed nor frozen; such a record
// gives no room at all (ScriptReserveEntry), since boot services may be gone by its next append.
EFI_STATUS EFIAPI OnSmmReadyToLock(const EFI_GUID *, VOID *, EFI_HANDLE) {
  // Read once and kept in a register across the calls below.
  SCRIPT_TABLE_RECORD *const smmRecord = SmmRecord;
  if (ActiveRecord == smmRecord) return EFI_SUCCESS;
  OnDxeSmmReadyToLock(nullptr, nullptr);
  // Another SMM copy may have taken the store over already; its record stays as it is.
  // The ACPI NVS record is checked in its SMRAM copy; a record that fails leaves the SMM record's
  // Base 0, so this copy's appends get no room.
  SCRIPT_TABLE_RECORD handed;
  if (smmRecord->Base == 0 && ScriptCopyTrustedRecord(ActiveRecord, true, handed)) *smmRecord = handed;
  ActiveRecord = smmRecord;
  smmRecord->SmmOwned = TRUE;
  VaultCopyLength = UINT64(smmRecord->Length) + sizeof(SCRIPT_TERMINATOR);
  return EFI_SUCCESS;
}
