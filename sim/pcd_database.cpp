// The PCD protocol the board installs: tokens live in the board's database, 0 when never set.
#include "firmware/pcd_protocol.h"

#include "firmware/status.h"
#include "sim/board.h"
#include "sim/formats/guids.h"

namespace sim {

namespace {

uint64_t Unsupported(Board &) { return EFI_UNSUPPORTED; }
// Keeps the low 32 bits only: a token set to 0x100000005 reads back as 5 here and in full through
// Get64.
uint64_t Get32(Board &board, uint64_t token) { return uint32_t(board.GetPcd(token)); }
uint64_t Get64(Board &board, uint64_t token) { return board.GetPcd(token); }
uint64_t Set64(Board &board, uint64_t token, uint64_t value) {
  board.SetPcd(token, value);
  return EFI_SUCCESS;
}

}  // namespace

// The order matters: the fallback goes into every 8-byte entry first, then the three supported
// calls replace theirs. Filling afterwards would wipe them out.
void Board::BuildPcdProtocol() {
  pcd_protocol_ = AllocateBoardData(sizeof(PCD_PROTOCOL));
  const uint64_t unsupported = Bind<&Unsupported>("PcdUnsupported");
  for (uint64_t offset = 0; offset < sizeof(PCD_PROTOCOL); offset += 8) {
    memory_.Write<uint64_t>(pcd_protocol_ + offset, unsupported);
  }
  memory_.Write<uint64_t>(pcd_protocol_ + offsetof(PCD_PROTOCOL, Get32), Bind<&Get32>("PcdGet32"));
  memory_.Write<uint64_t>(pcd_protocol_ + offsetof(PCD_PROTOCOL, Get64), Bind<&Get64>("PcdGet64"));
  memory_.Write<uint64_t>(pcd_protocol_ + offsetof(PCD_PROTOCOL, Set64), Bind<&Set64>("PcdSet64"));
  // Installed last, so a lookup cannot find the table half filled.
  InstallProtocol(0, board::kPcdProtocolGuid, pcd_protocol_);
}

}  // namespace sim
