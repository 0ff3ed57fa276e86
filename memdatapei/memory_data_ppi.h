// MEMORY_DATA_PPI: the ten-slot interface through which the memory initialisation component fetches
// the board's fixed memory data. Four slots are filled; the others stay NULL.
#pragma once

#include "firmware/base_types.h"
#include "firmware/guid.h"
#include "firmware/module_export.h"
#include "firmware/pei_services.h"
#include "firmware/status.h"

inline constexpr EFI_GUID MEMORY_DATA_PPI_GUID = Guid("A0E5A45F-5374-46B3-B51E-D310B2C48AAE");

// The arguments a slot does not read are typed as plain pointer-wide values: their meaning belongs
// to the caller. Every argument is pointer-wide on the IA-32 stack.
using MEMORY_DATA_ANSWER = BOOLEAN(EFIAPI *)();
using MEMORY_DATA_GET_CONFIG = EFI_STATUS(EFIAPI *)(UINTN Unused1, UINTN Unused2, UINT8 *Config, UINT8 *Flag);
using MEMORY_DATA_GET_TABLE = UINT32(EFIAPI *)(UINTN Unused1, UINTN Unused2, UINTN Unused3, UINT32 *TableSize,
                                               UINTN Unused5, const VOID **Table);

struct MEMORY_DATA_PPI {
  MEMORY_DATA_ANSWER AnswerFalse;  // slot 0
  VOID *Reserved1;
  VOID *Reserved2;
  MEMORY_DATA_GET_CONFIG GetConfig;  // slot 3
  MEMORY_DATA_ANSWER AnswerTrue;     // slot 4
  MEMORY_DATA_GET_TABLE GetTable;    // slot 5
  VOID *Reserved6;
  VOID *Reserved7;
  VOID *Reserved8;
  VOID *Reserved9;
};
inline constexpr UINTN MEMORY_DATA_PPI_SLOT_COUNT = 10;
static_assert(sizeof(MEMORY_DATA_PPI) == MEMORY_DATA_PPI_SLOT_COUNT * sizeof(VOID *));
static_assert(FW_OFFSET_OF(MEMORY_DATA_PPI, GetConfig) == 3 * sizeof(VOID *));
static_assert(FW_OFFSET_OF(MEMORY_DATA_PPI, AnswerTrue) == 4 * sizeof(VOID *));
static_assert(FW_OFFSET_OF(MEMORY_DATA_PPI, GetTable) == 5 * sizeof(VOID *));
#if defined(__i386__)
static_assert(sizeof(MEMORY_DATA_PPI) == 40);
#endif

// The four configuration bytes and the flag that slot 3 hands out.
inline constexpr UINT8 MEMORY_CONFIG_BYTES[4] = {0x7F, 0x08, 0x01, 0x01};
inline constexpr UINT8 MEMORY_CONFIG_FLAG = 0x01;
// What slot 5 returns besides the table; the caller expects exactly this value.
inline constexpr UINT32 MEM_DATA_GET_TABLE_RESULT = 1;

MODULE_EXPORT EFI_STATUS EFIAPI PlatformMemDataPeiEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                        const EFI_PEI_SERVICES **PeiServices);
MODULE_EXPORT EFI_STATUS EFIAPI OnStallPpiNotify(EFI_PEI_SERVICES **PeiServices,
                                                 EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

MODULE_EXPORT BOOLEAN EFIAPI MemDataAnswerFalse();
MODULE_EXPORT BOOLEAN EFIAPI MemDataAnswerTrue();
MODULE_EXPORT EFI_STATUS EFIAPI MemDataGetConfig(UINTN Unused1, UINTN Unused2, UINT8 *Config, UINT8 *Flag);
MODULE_EXPORT UINT32 EFIAPI MemDataGetTable(UINTN Unused1, UINTN Unused2, UINTN Unused3, UINT32 *TableSize,
                                            UINTN Unused5, const VOID **Table);

// Constants of the image, exported by name so the board and tests can find them.
MODULE_EXPORT const EFI_GUID MemoryDataPpiGuid;
MODULE_EXPORT const EFI_GUID StallPpiGuid;
MODULE_EXPORT const EFI_PEI_NOTIFY_DESCRIPTOR StallNotifyDescriptor;
MODULE_EXPORT const MEMORY_DATA_PPI MemoryDataPpi;
