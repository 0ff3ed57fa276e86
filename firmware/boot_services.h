// EFI_SYSTEM_TABLE and EFI_BOOT_SERVICES, every member in its published order. Members the modules
// do not call are typed placeholders; the offsets of the called ones are pinned for both widths.
#pragma once

#include "base_types.h"
#include "guid.h"
#include "status.h"

using EFI_HANDLE = VOID *;
using EFI_EVENT = VOID *;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = UINT64;

// Starts each of the three tables below. The 8-byte Signature and four 4-byte fields leave no
// padding, 8 + 4 * 4 = 24 bytes at either width, and TableMemberOffset counts on that 24.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// Tells AllocatePages how to read *Memory on entry: ignored, as an upper limit, or as the exact
// address wanted.
enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress };

// The values count up from 0 by position, so the order is the contract with the firmware: a name
// inserted or dropped shifts those after it. EfiBootServicesData is 4 and EfiRuntimeServicesData
// is 6.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
};
// Eleven names counted from 0 end at 10, so a name added or lost above fails the build; two
// earlier names swapped would still pass.
static_assert(EfiACPIMemoryNVS == 10);

enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };

// An event of this type has its notify function queued when the event is signalled, to run at the
// TPL given on creation.
inline constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
// A higher level preempts a lower one: a notify function at TPL_NOTIFY can interrupt one at
// TPL_CALLBACK, not the reverse.
inline constexpr EFI_TPL TPL_APPLICATION = 4;
inline constexpr EFI_TPL TPL_CALLBACK = 8;
inline constexpr EFI_TPL TPL_NOTIFY = 16;

using EFI_EVENT_NOTIFY = VOID(EFIAPI *)(EFI_EVENT Event, VOID *Context);

using EFI_ALLOCATE_PAGES = EFI_STATUS(EFIAPI *)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                                UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
using EFI_FREE_PAGES = EFI_STATUS(EFIAPI *)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
using EFI_ALLOCATE_POOL = EFI_STATUS(EFIAPI *)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
using EFI_FREE_POOL = EFI_STATUS(EFIAPI *)(VOID *Buffer);
using EFI_CREATE_EVENT = EFI_STATUS(EFIAPI *)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                              VOID *NotifyContext, EFI_EVENT *Event);
using EFI_SIGNAL_EVENT = EFI_STATUS(EFIAPI *)(EFI_EVENT Event);
using EFI_CLOSE_EVENT = EFI_STATUS(EFIAPI *)(EFI_EVENT Event);
using EFI_INSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI *)(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                            EFI_INTERFACE_TYPE InterfaceType,
                                                            VOID *Interface);
using EFI_UNINSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI *)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                              VOID *Interface);
using EFI_HANDLE_PROTOCOL = EFI_STATUS(EFIAPI *)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
using EFI_REGISTER_PROTOCOL_NOTIFY = EFI_STATUS(EFIAPI *)(EFI_GUID *Protocol, EFI_EVENT Event,
                                                          VOID **Registration);
using EFI_LOCATE_PROTOCOL = EFI_STATUS(EFIAPI *)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
using EFI_IMAGE_LOAD = EFI_STATUS(EFIAPI *)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                            VOID *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                            EFI_HANDLE *ImageHandle);
using EFI_IMAGE_START = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
using EFI_CREATE_EVENT_EX = EFI_STATUS(EFIAPI *)(UINT32 Type, EFI_TPL NotifyTpl,
                                                 EFI_EVENT_NOTIFY NotifyFunction, const VOID *NotifyContext,
                                                 const EFI_GUID *EventGroup, EFI_EVENT *Event);

// The firmware fills this table and callers reach it by position, so an uncalled member must keep
// its slot. Member n lies at 24 + 8 * n on x86-64 and 24 + 4 * n on IA-32. Giving a placeholder
// its real function pointer type moves nothing.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *RaiseTPL;
  VOID *RestoreTPL;
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  VOID *GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  VOID *SetTimer;
  VOID *WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  VOID *CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  VOID *ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Holds no service, but without it RegisterProtocolNotify and the members after it would each
  // sit one pointer too low.
  VOID *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  VOID *LocateHandle;
  VOID *LocateDevicePath;
  VOID *InstallConfigurationTable;
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  VOID *Exit;
  VOID *UnloadImage;
  VOID *ExitBootServices;
  VOID *GetNextMonotonicCount;
  VOID *Stall;
  VOID *SetWatchdogTimer;
  VOID *ConnectController;
  VOID *DisconnectController;
  VOID *OpenProtocol;
  VOID *CloseProtocol;
  VOID *OpenProtocolInformation;
  VOID *ProtocolsPerHandle;
  VOID *LocateHandleBuffer;
  // The typed LocateProtocol template calls this with a null Registration, which asks for the
  // first matching interface.
  EFI_LOCATE_PROTOCOL LocateProtocol;
  VOID *InstallMultipleProtocolInterfaces;
  VOID *UninstallMultipleProtocolInterfaces;
  VOID *CalculateCrc32;
  VOID *CopyMem;
  VOID *SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
};
// The index counts members after Hdr from 0: RaiseTPL and RestoreTPL come first, so AllocatePages
// is 2.
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, AllocatePages) == TableMemberOffset(2));
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, FreePages) == TableMemberOffset(3));
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, CreateEvent) == TableMemberOffset(7));
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, SignalEvent) == TableMemberOffset(10));
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, InstallProtocolInterface) == TableMemberOffset(13));
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, RegisterProtocolNotify) == TableMemberOffset(18));
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, LoadImage) == TableMemberOffset(22));
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == TableMemberOffset(37));
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, CreateEventEx) == TableMemberOffset(43));
// Indexes 0 to 43 make 44 members. This also catches a member added after CreateEventEx, which the
// offset checks would miss.
static_assert(sizeof(EFI_BOOT_SERVICES) == TableMemberOffset(44));
#if defined(__x86_64__)
// These literals do not go through TableMemberOffset, so a mistake in that formula cannot hide
// here. LocateProtocol: 24 + 37 * 8 = 320 = 0x140.
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, AllocatePages) == 0x28);
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, FreePages) == 0x30);
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, CreateEvent) == 0x50);
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, SignalEvent) == 0x68);
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80);
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 0xA8);
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == 0x140);
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, CreateEventEx) == 0x170);
static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178);
#else
// The same indexes with 4-byte pointers: LocateProtocol lies at 24 + 37 * 4 = 172 = 0xAC.
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, AllocatePages) == 0x20);
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == 0xAC);
static_assert(FW_OFFSET_OF(EFI_BOOT_SERVICES, CreateEventEx) == 0xC4);
static_assert(sizeof(EFI_BOOT_SERVICES) == 0xC8);
#endif

// Opaque to the modules: only its address is kept.
struct EFI_RUNTIME_SERVICES {
  // The services behind the header are not declared, so sizeof gives 24 and must not be taken for
  // the table's size.
  EFI_TABLE_HEADER Hdr;
};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // On x86-64 this sits at 0x20 and four bytes of padding bring ConsoleInHandle to 0x28; IA-32 has
  // no such gap.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID *ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID *StdErr;
  // SaveDriverTables reads this pointer and the next. Swapped, they would still compile there by
  // name but fetch each other's table; the offset checks below stop that.
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // Counts the entries of ConfigurationTable, not its bytes.
  UINTN NumberOfTableEntries;
  VOID *ConfigurationTable;
};
#if defined(__x86_64__)
// Depends on the padding after FirmwareRevision: without it ConOut would land at 0x3C.
static_assert(FW_OFFSET_OF(EFI_SYSTEM_TABLE, ConOut) == 0x40);
static_assert(FW_OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices) == 0x58);
static_assert(FW_OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 0x60);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x78);
#else
// Eight 4-byte members lie between the header and RuntimeServices: 24 + 8 * 4 = 56 = 0x38.
static_assert(FW_OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices) == 0x38);
static_assert(FW_OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 0x3C);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x48);
#endif
