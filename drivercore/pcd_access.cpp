#include "drivercore/pcd_access.h"

#include "drivercore/driver_tables.h"
#include "drivercore/locate_protocol.h"

PCD_PROTOCOL *PcdProtocolCache;

namespace {

// Answers in place of a PCD protocol that cannot be found, so that callers, which call through
// the accessor's result unchecked, never call through NULL: every token reads 0 and a set is
// dropped. It stays in the cache: were the protocol found later, a token written then would rest
// on a read the stand-in answered (a second shared record over the first, for instance).
EFIAPI UINT32 AbsentPcdGet32(UINTN) { return 0; }
EFIAPI UINT64 AbsentPcdGet64(UINTN) { return 0; }
EFIAPI EFI_STATUS AbsentPcdSet64(UINTN, UINT64) { return EFI_NOT_FOUND; }

constexpr PCD_PROTOCOL kAbsentPcdProtocol = {
    .Get32 = AbsentPcdGet32, .Get64 = AbsentPcdGet64, .Set64 = AbsentPcdSet64};

}  // namespace

EFIAPI PCD_PROTOCOL *GetPcdProtocol() {
  if (PcdProtocolCache != nullptr) return PcdProtocolCache;
  PROTOCOL_GUID_COPY<PCD_PROTOCOL> guid;
  LocateProtocol(StartupTables, guid, &PcdProtocolCache);
  if (PcdProtocolCache == nullptr) PcdProtocolCache = const_cast<PCD_PROTOCOL *>(&kAbsentPcdProtocol);
  return PcdProtocolCache;
}
