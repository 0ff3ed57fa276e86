// EFI_PEI_SERVICES with every member in its published order, the PPI and notify descriptors, and
// the PPIs the PEI module names. The module is IA-32 in its image and x86-64 in the host build, so
// the called members' offsets are pinned for both widths.
#pragma once

#include "base_types.h"
#include "boot_services.h"
#include "guid.h"
#include "status.h"

struct EFI_PEI_SERVICES;
struct EFI_PEI_PPI_DESCRIPTOR;
struct EFI_PEI_NOTIFY_DESCRIPTOR;

using EFI_PEI_FILE_HANDLE = VOID *;

using EFI_PEI_INSTALL_PPI = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                 const EFI_PEI_PPI_DESCRIPTOR *PpiList);
using EFI_PEI_NOTIFY_PPI = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
using EFI_PEI_ALLOCATE_POOL = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices, UINTN Size,
                                                   VOID **Buffer);
using EFI_PEIM_NOTIFY_ENTRY_POINT = EFI_STATUS(EFIAPI *)(EFI_PEI_SERVICES **PeiServices,
                                                         EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                                         VOID *Ppi);

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  VOID *ReInstallPpi;
  VOID *LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  VOID *GetBootMode;
  VOID *SetBootMode;
  VOID *GetHobList;
  VOID *CreateHob;
  VOID *FfsFindNextVolume;
  VOID *FfsFindNextFile;
  VOID *FfsFindSectionData;
  VOID *InstallPeiMemory;
  VOID *AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  VOID *CopyMem;
  VOID *SetMem;
  VOID *ReportStatusCode;
  VOID *ResetSystem;
  VOID *CpuIo;
  VOID *PciCfg;
  VOID *FfsFindFileByName;
  VOID *FfsGetFileInfo;
  VOID *FfsGetVolumeInfo;
  VOID *RegisterForShadow;
  VOID *FindSectionData3;
  VOID *FfsGetFileInfo2;
  VOID *ResetSystem2;
  VOID *FreePages;
};

// Positions of the called members after the header; the board builds its table from these, in
// whichever pointer width the module that calls it was built for.
inline constexpr UINTN PEI_INSTALL_PPI_INDEX = 0;
inline constexpr UINTN PEI_NOTIFY_PPI_INDEX = 3;
inline constexpr UINTN PEI_ALLOCATE_POOL_INDEX = 13;
inline constexpr UINTN PEI_SERVICES_MEMBER_COUNT = 28;
inline constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ull;  // "PEI SERV"

static_assert(FW_OFFSET_OF(EFI_PEI_SERVICES, InstallPpi) == TableMemberOffset(PEI_INSTALL_PPI_INDEX));
static_assert(FW_OFFSET_OF(EFI_PEI_SERVICES, NotifyPpi) == TableMemberOffset(PEI_NOTIFY_PPI_INDEX));
static_assert(FW_OFFSET_OF(EFI_PEI_SERVICES, AllocatePool) == TableMemberOffset(PEI_ALLOCATE_POOL_INDEX));
static_assert(FW_OFFSET_OF(EFI_PEI_SERVICES, FreePages) == TableMemberOffset(PEI_SERVICES_MEMBER_COUNT - 1));
static_assert(sizeof(EFI_PEI_SERVICES) == TableMemberOffset(PEI_SERVICES_MEMBER_COUNT));
#if defined(__i386__)
static_assert(FW_OFFSET_OF(EFI_PEI_SERVICES, InstallPpi) == 0x18);
static_assert(FW_OFFSET_OF(EFI_PEI_SERVICES, NotifyPpi) == 0x24);
static_assert(FW_OFFSET_OF(EFI_PEI_SERVICES, AllocatePool) == 0x4C);
static_assert(sizeof(EFI_PEI_SERVICES) == 0x88);
#else
static_assert(FW_OFFSET_OF(EFI_PEI_SERVICES, InstallPpi) == 0x18);
static_assert(FW_OFFSET_OF(EFI_PEI_SERVICES, NotifyPpi) == 0x30);
static_assert(FW_OFFSET_OF(EFI_PEI_SERVICES, AllocatePool) == 0x80);
static_assert(sizeof(EFI_PEI_SERVICES) == 0xF8);
#endif

// Descriptor flags. A list of descriptors ends with the one that carries TERMINATE_LIST.
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID *Guid;
  const VOID *Ppi;
};

struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

// Both descriptors are three pointer-wide members: 12 bytes on IA-32.
static_assert(FW_OFFSET_OF(EFI_PEI_PPI_DESCRIPTOR, Guid) == sizeof(UINTN));
static_assert(FW_OFFSET_OF(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 2 * sizeof(UINTN));
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 3 * sizeof(UINTN));
static_assert(FW_OFFSET_OF(EFI_PEI_NOTIFY_DESCRIPTOR, Guid) == sizeof(UINTN));
static_assert(FW_OFFSET_OF(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == 2 * sizeof(UINTN));
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 3 * sizeof(UINTN));
#if defined(__i386__)
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12 && sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12);
#endif

inline constexpr EFI_GUID EFI_PEI_STALL_PPI_GUID = Guid("1F4C6F90-B06B-48D8-A201-BAE5F1CD7D56");
