// Entry point of the PEI module until the memory data PPI lands: installs nothing.
#include "firmware/module_export.h"
#include "firmware/status.h"

MODULE_EXPORT EFIAPI EFI_STATUS PlatformMemDataPeiEntry(const VOID *, const VOID **) { return EFI_SUCCESS; }
