#include "sim/services/smm_access.h"

#include <cstring>

#include "firmware/smm_access.h"
#include "sim/board.h"

namespace sim {

namespace {
// Room for the protocol's four members and its two state flags.
constexpr uint64_t kPlaceholderBytes = 48;
}  // namespace

uint64_t InstallSmmAccess(Board &board) {
  const uint64_t interface = board.AllocateBoardData(kPlaceholderBytes);
  std::memset(board.memory().Bytes(interface, kPlaceholderBytes), 0, kPlaceholderBytes);
  board.InstallProtocol(board.NewHandle(), kSmmAccess2ProtocolGuid, interface);
  return interface;
}

}  // namespace sim
