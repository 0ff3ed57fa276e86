/*
 * Locates the PCD protocol through boot services on first use and caches its pointer.
 */
#include "hookdxe/pcd_access.h"

#include "hookdxe/driver_tables.h"

PCD_PROTOCOL *PcdProtocolCache;

EFIAPI PCD_PROTOCOL *GetPcdProtocol() {
  // While the cache is null, each call searches again.
  if (PcdProtocolCache != nullptr) return PcdProtocolCache;
  EFI_GUID guid = kPcdProtocolGuid;
  StartupTables.BootServices->LocateProtocol(&guid, nullptr, reinterpret_cast<VOID **>(&PcdProtocolCache));
  return PcdProtocolCache;
}
