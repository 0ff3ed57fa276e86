// What the store's own files share and no other part of the driver uses: its state, the record's
// opening, the two append paths, the lock-point notifications and the table's growth constants.
#pragma once

#include "firmware/boot_services.h"
#include "firmware/module_export.h"
#include "scriptstore/script_store.h"
#include "scriptstore/script_table.h"

inline constexpr UINT32 SCRIPT_PAGE_SIZE = 4096;
inline constexpr UINT16 SCRIPT_FIRST_PAGE_COUNT = 4;
inline constexpr UINT16 SCRIPT_GROWTH_PAGES = 2;
// Boot-time appends keep this many pages at the end free for appends after the SMM lock.
inline constexpr UINT16 SCRIPT_RESERVED_PAGES = 2;

// The store's state, one set per loaded copy of the driver.
MODULE_EXPORT SCRIPT_TABLE_RECORD *ActiveRecord;  // the record every operation works on
MODULE_EXPORT UINT64 VaultCopyLength;             // length of the vault's working copy, set in SMM
// The SMM copy of the record, shared by every copy of the store that runs in SMM through token 63;
// NULL in a copy outside SMM.
MODULE_EXPORT SCRIPT_TABLE_RECORD *SmmRecord;

// What ScriptOpenRecord did. Answered rather than stored through a pointer, so that its caller
// keeps no local and can end in a jump, and adds no frame to the entry's stack.
enum SCRIPT_RECORD_OPENING { SCRIPT_RECORD_FOUND, SCRIPT_RECORD_CREATED, SCRIPT_RECORD_NOT_CREATED };

// Finds the shared record through token 62, creating it when nobody has yet; without memory for
// it there is no record.
MODULE_EXPORT SCRIPT_RECORD_OPENING EFIAPI ScriptOpenRecord();

// The two append paths ScriptReserveEntry chooses between.
UINT8 *ScriptReserveBootTime(SCRIPT_TABLE_RECORD &Record, UINT8 Size);
UINT8 *ScriptReserveRunTime(SCRIPT_TABLE_RECORD &Record, UINT8 Size);

// DXE SMM ready-to-lock: close, freeze and save the table once.
MODULE_EXPORT void EFIAPI OnDxeSmmReadyToLock(EFI_EVENT Event, VOID *Context);
// SMM ready-to-lock, in SMM: switch this copy to the SMM record.
MODULE_EXPORT EFI_STATUS EFIAPI OnSmmReadyToLock(const EFI_GUID *Protocol, VOID *Interface,
                                                 EFI_HANDLE Handle);

// The record's pages can hold what its Length claims: at least the first allocation, and the
// table with a terminator. A record that fails this gives no room at all.
bool ScriptTableHoldsLength(const SCRIPT_TABLE_RECORD &Record);
// Copies a record that code outside SMM could write into Copy and tells whether the SMM copy may
// act on it: the record and, unless Base is 0, its whole table lie outside SMRAM below 4 GiB and
// outside the PCI Express configuration window, the table holds its Length, and (when
// RequireFrozen) the table was closed. The record is read once; the checks read the copy, and so
// must every use that follows.
bool ScriptCopyTrustedRecord(const SCRIPT_TABLE_RECORD *Record, bool RequireFrozen,
                             SCRIPT_TABLE_RECORD &Copy);

// ScriptCloseTable for the table a record describes: the terminator behind its Length and the
// total length in the header, from that record's fields alone.
UINT8 *ScriptCloseTableOf(const SCRIPT_TABLE_RECORD &Record);

// The ACPI NVS record, read once into Copy: outside SMM as it is; in the SMM copy only when it
// passes ScriptCopyTrustedRecord's checks, Frozen aside (false otherwise).
bool ScriptCopyActiveRecord(const SCRIPT_TABLE_RECORD *Record, SCRIPT_TABLE_RECORD &Copy);

inline UINT8 *ScriptTableAt(UINT64 Base) { return reinterpret_cast<UINT8 *>(UINTN(Base)); }
