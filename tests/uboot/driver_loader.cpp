#include "tests/uboot/driver_loader.h"

#include "tests/uboot/check_report.h"
#include "tests/uboot/console.h"
#include "tests/uboot/fw_cfg.h"

bool LoadAndStartDriver(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE ParentImage) {
  const UINT32 size = FwCfgFileSize(kDriverFileName);
  Check("the driver image is handed in through fw_cfg", size != 0);
  if (size == 0) return false;

  VOID *buffer = nullptr;
  if (EFI_ERROR(BootServices->AllocatePool(EfiLoaderData, size, &buffer))) {
    Check("pool for the driver image", false);
    return false;
  }
  FwCfgReadFile(kDriverFileName, static_cast<UINT8 *>(buffer), size);

  EFI_HANDLE driver = nullptr;
  const EFI_STATUS loaded = BootServices->LoadImage(FALSE, ParentImage, nullptr, buffer, size, &driver);
  CheckEqual("LoadImage of PlatformHookDxe.efi from a memory buffer", loaded, EFI_SUCCESS);
  if (loaded != EFI_SUCCESS) return false;

  // The entry point returns the status of CreateEventEx, so success here also says that U-Boot
  // accepted the ready-to-boot group event.
  UINTN exitDataSize = 0;
  CHAR16 *exitData = nullptr;
  const EFI_STATUS started = BootServices->StartImage(driver, &exitDataSize, &exitData);
  CheckEqual("StartImage runs the entry point, which returns EFI_SUCCESS", started, EFI_SUCCESS);
  return started == EFI_SUCCESS;
}
