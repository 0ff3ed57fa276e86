/*
 * Publishes the board's PCD values to modules through a PCD_PROTOCOL table in board data, whose
 * bound services end in the same map that host code reads and writes directly.
 */
#include "sim/services/pcd_database.h"

#include "firmware/pcd_protocol.h"
#include "firmware/status.h"
#include "sim/board.h"
#include "sim/core/service_table.h"
#include "sim/formats/guids.h"

namespace sim {

namespace {

// Drops the upper half: a token holding 0x100000002 reads as 2 here, and whole through Get64.
uint64_t Get32(Board &board, uint64_t token) { return uint32_t(board.pcd().Get(token)); }
uint64_t Get64(Board &board, uint64_t token) { return board.pcd().Get(token); }
uint64_t Set64(Board &board, uint64_t token, uint64_t value) {
  board.pcd().Set(token, value);
  return EFI_SUCCESS;
}

}  // namespace

void PcdDatabase::Install(ServiceRegistry &services, PhysicalMemory &memory, BoardData &data, DxeCore &dxe) {
  protocol_ = data.Allocate(sizeof(PCD_PROTOCOL));
  ServiceTable(services, memory, protocol_)
      .Unsupported<"PcdUnsupported">(0, sizeof(PCD_PROTOCOL))
      .Bind<&Get32>(offsetof(PCD_PROTOCOL, Get32), "PcdGet32")
      .Bind<&Get64>(offsetof(PCD_PROTOCOL, Get64), "PcdGet64")
      .Bind<&Set64>(offsetof(PCD_PROTOCOL, Set64), "PcdSet64");
  // Installed last, so a notification that this sets off finds the table filled.
  dxe.InstallProtocol(0, board::kPcdProtocolGuid, protocol_);
}

uint64_t PcdDatabase::Get(uint64_t token) const {
  auto it = values_.find(token);
  return it == values_.end() ? 0 : it->second;
}

}  // namespace sim
