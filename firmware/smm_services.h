// The SMM foundation a DXE driver loaded into SMM reaches: EFI_SMM_BASE2_PROTOCOL, which tells the
// driver where it runs and where the SMM system table lies, the whole EFI_SMM_SYSTEM_TABLE2, and the
// two ready-to-lock protocols that mark the lock points of the boot.
#pragma once

#include "base_types.h"
#include "boot_services.h"
#include "guid.h"
#include "status.h"

inline constexpr EFI_GUID EFI_SMM_BASE2_PROTOCOL_GUID = Guid("F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191");
// Installed in the DXE protocol database at the DXE SMM ready-to-lock point.
inline constexpr EFI_GUID EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID =
    Guid("60FF8964-E906-41D0-AFED-F241E974E08E");
// Installed in the SMM protocol database at the SMM ready-to-lock point.
inline constexpr EFI_GUID EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID = Guid("47B7FA8C-F4BD-4AF6-8200-333086F0D2C8");

struct EFI_SMM_SYSTEM_TABLE2;
struct EFI_SMM_BASE2_PROTOCOL;

using EFI_SMM_INSIDE_OUT2 = EFI_STATUS(EFIAPI *)(const EFI_SMM_BASE2_PROTOCOL *This, BOOLEAN *InSmram);
using EFI_SMM_GET_SMST_LOCATION2 = EFI_STATUS(EFIAPI *)(const EFI_SMM_BASE2_PROTOCOL *This,
                                                        EFI_SMM_SYSTEM_TABLE2 **Smst);

struct EFI_SMM_BASE2_PROTOCOL {
  EFI_SMM_INSIDE_OUT2 InSmm;
  EFI_SMM_GET_SMST_LOCATION2 GetSmstLocation;
};
static_assert(FW_OFFSET_OF(EFI_SMM_BASE2_PROTOCOL, GetSmstLocation) == sizeof(VOID *));
static_assert(sizeof(EFI_SMM_BASE2_PROTOCOL) == 2 * sizeof(VOID *));
template <>
struct PROTOCOL_GUID<EFI_SMM_BASE2_PROTOCOL> {
  static constexpr const EFI_GUID &Value = EFI_SMM_BASE2_PROTOCOL_GUID;
};

// The DXE SMM ready-to-lock protocol has no members: that it is installed is the whole message.
struct EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL;
template <>
struct PROTOCOL_GUID<EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL> {
  static constexpr const EFI_GUID &Value = EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID;
};

// Called in SMM when a protocol is installed in the SMM protocol database.
using EFI_SMM_NOTIFY_FN = EFI_STATUS(EFIAPI *)(const EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Handle);
using EFI_SMM_REGISTER_PROTOCOL_NOTIFY = EFI_STATUS(EFIAPI *)(const EFI_GUID *Protocol,
                                                              EFI_SMM_NOTIFY_FN Function,
                                                              VOID **Registration);

// EFI_SMM_CPU_IO2_PROTOCOL, held by value in the system table: memory and I/O, each read and write.
struct EFI_SMM_CPU_IO2_PROTOCOL {
  VOID *MemRead;
  VOID *MemWrite;
  VOID *IoRead;
  VOID *IoWrite;
};

struct EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  VOID *SmmInstallConfigurationTable;
  EFI_SMM_CPU_IO2_PROTOCOL SmmIo;
  EFI_ALLOCATE_POOL SmmAllocatePool;
  EFI_FREE_POOL SmmFreePool;
  EFI_ALLOCATE_PAGES SmmAllocatePages;
  EFI_FREE_PAGES SmmFreePages;
  VOID *SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN *CpuSaveStateSize;
  VOID **CpuSaveState;
  UINTN NumberOfTableEntries;
  VOID *SmmConfigurationTable;
  EFI_INSTALL_PROTOCOL_INTERFACE SmmInstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE SmmUninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL SmmHandleProtocol;
  EFI_SMM_REGISTER_PROTOCOL_NOTIFY SmmRegisterProtocolNotify;
  VOID *SmmLocateHandle;
  EFI_LOCATE_PROTOCOL SmmLocateProtocol;
  VOID *SmiManage;
  VOID *SmiHandlerRegister;
  VOID *SmiHandlerUnRegister;
};
#if defined(__x86_64__)
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmFirmwareRevision) == 0x20);
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmIo) == 0x30);
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 0x50);
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePages) == 0x60);
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface) == 0xA8);
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmRegisterProtocolNotify) == 0xC0);
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 0xD0);
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmiHandlerUnRegister) == 0xE8);
static_assert(sizeof(EFI_SMM_SYSTEM_TABLE2) == 0xF0);
#else
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmFirmwareRevision) == 0x1C);
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmIo) == 0x24);
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 0x34);
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePages) == 0x3C);
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface) == 0x60);
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmRegisterProtocolNotify) == 0x6C);
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 0x74);
// The members end at 0x84; the table's 64-bit header rounds its size up to a multiple of 8.
static_assert(FW_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmiHandlerUnRegister) == 0x80);
#endif
