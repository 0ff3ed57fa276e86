// EFI_LOADED_IMAGE_PROTOCOL, which the firmware installs on every image it loads: where U-Boot put
// the driver. Members up to ImageSize, in their published order.
#pragma once

#include "firmware/boot_services.h"

inline constexpr EFI_GUID kLoadedImageProtocolGuid = Guid("5B1B31A1-9562-11D2-8E3F-00A0C969723B");

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  VOID *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
};
static_assert(FW_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 0x40);
static_assert(FW_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 0x48);
