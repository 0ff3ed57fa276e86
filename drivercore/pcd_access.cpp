#include "drivercore/pcd_access.h"

#include "drivercore/driver_tables.h"
#include "drivercore/locate_protocol.h"

PCD_PROTOCOL *PcdProtocolCache;

namespace {

// Answers in place of a PCD protocol that cannot be found, so that callers, which call through
// the accessor's result unchecked, never call through NULL: every token reads 0 and a set is
// dropped. It stays in the cache: were the protocol found later, a token written then would rest
// on a read the stand-in answered (a second shared record over the first, for instance).
UINT32 EFIAPI AbsentPcdGet32(UINTN) { return 0; }
UINT64 EFIAPI AbsentPcdGet64(UINTN) { return 0; }
EFI_STATUS EFIAPI AbsentPcdSet64(UINTN, UINT64) { return EFI_NOT_FOUND; }

// Zero until it is needed, then given the three members the driver calls: as a constant table of
// every member it would take room in the file for members nothing calls.
PCD_PROTOCOL AbsentPcdProtocol;

// The first use: looks the protocol up and fills the cache. Apart from GetPcdProtocol, so that a
// cached answer takes no stack frame on every later call.
__attribute__((noinline)) PCD_PROTOCOL *LocatePcdProtocol() {
  LocateProtocol(StartupTables, &PcdProtocolCache);
  if (PcdProtocolCache == nullptr) {
    AbsentPcdProtocol.Get32 = AbsentPcdGet32;
    AbsentPcdProtocol.Get64 = AbsentPcdGet64;
    AbsentPcdProtocol.Set64 = AbsentPcdSet64;
    PcdProtocolCache = &AbsentPcdProtocol;
  }
  return PcdProtocolCache;
}

}  // namespace

PCD_PROTOCOL *EFIAPI GetPcdProtocol() {
  if (PcdProtocolCache != nullptr) return PcdProtocolCache;
  return LocatePcdProtocol();
}
