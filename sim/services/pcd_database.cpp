#include "sim/services/pcd_database.h"

#include "firmware/pcd_protocol.h"
#include "firmware/status.h"
#include "sim/core/service_table.h"
#include "sim/formats/guids.h"
#include "sim/services/dxe_core.h"

namespace sim {

namespace {

uint64_t Get32(PcdDatabase &pcd, uint64_t token) { return uint32_t(pcd.Get(token)); }
uint64_t Get64(PcdDatabase &pcd, uint64_t token) { return pcd.Get(token); }
uint64_t Set64(PcdDatabase &pcd, uint64_t token, uint64_t value) {
  pcd.Set(token, value);
  return EFI_SUCCESS;
}

}  // namespace

void PcdDatabase::Install(DxeCore &dxe) {
  protocol_ = dxe.data().Allocate(sizeof(PCD_PROTOCOL));
  ServiceTable(dxe.services(), dxe.memory(), protocol_, *this)
      .Unsupported<"PcdUnsupported">(0, sizeof(PCD_PROTOCOL))
      .Bind<&Get32>(offsetof(PCD_PROTOCOL, Get32), "PcdGet32")
      .Bind<&Get64>(offsetof(PCD_PROTOCOL, Get64), "PcdGet64")
      .Bind<&Set64>(offsetof(PCD_PROTOCOL, Set64), "PcdSet64");
  dxe.InstallProtocol(0, formats::kPcdProtocolGuid, protocol_);
}

uint64_t PcdDatabase::Get(uint64_t token) const {
  auto it = values_.find(token);
  return it == values_.end() ? 0 : it->second;
}

}  // namespace sim
