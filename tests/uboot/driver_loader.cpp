/*
 * Reads the driver image through fw_cfg into a pool buffer, has the firmware load it from there
 * and starts it. A missing image, a failed allocation or a failed load is reported as a failed
 * check and returns false before anything is started. Between loading and starting, the address
 * the firmware chose is compared with the one in the image's header.
 */
#include "tests/uboot/driver_loader.h"

#include "tests/uboot/check_report.h"
#include "tests/uboot/console.h"
#include "tests/uboot/fw_cfg.h"
#include "tests/uboot/loaded_image.h"
#include "tests/uboot/service_trace.h"

namespace {

// The base the linker chose, from the PE32+ optional header.
UINT64 PreferredImageBase(const UINT8 *image) {
  // The four bytes at 0x3C hold the file offset of the PE signature, lowest byte first.
  const UINT32 peHeader = image[0x3C] | image[0x3D] << 8 | image[0x3E] << 16 | UINT32(image[0x3F]) << 24;
  // Past the 4-byte signature and the 20-byte file header, ImageBase lies at offset 24 of a PE32+
  // optional header; a PE32 header has it elsewhere and only 4 bytes long.
  const UINT8 *imageBase = image + peHeader + 4 + 20 + 24;
  UINT64 base = 0;
  for (int i = 7; i >= 0; --i) base = base << 8 | imageBase[i];
  return base;
}

// The image's relocations only count as tried when U-Boot put it somewhere else.
void ReportPlacement(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE driver, const UINT8 *image) {
  EFI_GUID guid = kLoadedImageProtocolGuid;
  VOID *interface = nullptr;
  if (BootServices->HandleProtocol(driver, &guid, &interface) != EFI_SUCCESS || interface == nullptr) {
    Check("U-Boot describes the loaded driver with EFI_LOADED_IMAGE_PROTOCOL", false);
    return;
  }
  const auto *loaded = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(interface);
  const UINT64 preferred = PreferredImageBase(image);
  Print("     driver linked for ");
  PrintHex(preferred);
  Print(", loaded at ");
  PrintHex(UINTN(loaded->ImageBase));
  Print("\n");
  Check("U-Boot loaded the driver away from its linked base, so its relocations were applied",
        UINTN(loaded->ImageBase) != preferred);
}

}  // namespace

bool LoadAndStartDriver(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE ParentImage) {
  const UINT32 size = FwCfgFileSize(kDriverFileName);
  Check("the driver image is handed in through fw_cfg", size != 0);
  if (size == 0) return false;

  VOID *buffer = nullptr;
  if (IsError(BootServices->AllocatePool(EfiLoaderData, size, &buffer))) {
    Check("pool for the driver image", false);
    return false;
  }
  FwCfgReadFile(kDriverFileName, static_cast<UINT8 *>(buffer), size);

  EFI_HANDLE driver = nullptr;
  const EFI_STATUS loaded = BootServices->LoadImage(FALSE, ParentImage, nullptr, buffer, size, &driver);
  CheckEqual("LoadImage of PlatformHookDxe.efi from a memory buffer", loaded, EFI_SUCCESS);
  if (loaded != EFI_SUCCESS) return false;
  ReportPlacement(BootServices, driver, static_cast<const UINT8 *>(buffer));

  // The entry point returns the status of CreateEventEx, so success here also says that U-Boot
  // accepted the ready-to-boot group event.
  UINTN exitDataSize = 0;
  CHAR16 *exitData = nullptr;
  // The trace covers StartImage alone, so that the start-up checks, which look for first and last
  // calls, see the driver's calls and not the ones made here to load it.
  StartServiceTrace(BootServices);
  const EFI_STATUS started = BootServices->StartImage(driver, &exitDataSize, &exitData);
  StopServiceTrace(BootServices);
  CheckEqual("StartImage runs the entry point, which returns EFI_SUCCESS", started, EFI_SUCCESS);
  return started == EFI_SUCCESS;
}
