/*
 * Puts a protocol of four pointers in board memory whose last member records its three arguments
 * in the board's ExternalHook and returns the status kept there, while the others answer
 * unsupported.
 */
#include "sim/external_hook.h"

#include "firmware/status.h"
#include "sim/board.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"

namespace sim {

namespace {

uint64_t Unsupported(Board &) { return EFI_UNSUPPORTED; }

uint64_t Forward(Board &board, uint64_t a, uint64_t b, uint64_t c) {
  board.external_hook().calls.push_back({a, b, c});
  // Read at each call, so a status changed after installation applies from the next call on.
  return board.external_hook().status;
}

}  // namespace

uint64_t InstallExternalHook(Board &board, uint64_t status) {
  ExternalHook &hook = board.external_hook();
  hook.status = status;
  hook.interface = board.AllocateBoardData(board::kExternalHookMemberCount * 8);
  const uint64_t unsupported = board.Bind<&Unsupported>("ExternalHookUnsupported");
  // Offsets 0, 8 and 16; Forward takes the fourth, 0x18.
  for (int i = 0; i < 3; ++i) board.memory().Write<uint64_t>(hook.interface + 8 * i, unsupported);
  board.memory().Write<uint64_t>(hook.interface + board::kExternalHookForwardOffset,
                                 board.Bind<&Forward>("ExternalHookForward"));
  board.InstallProtocol(0, board::kExternalHookProtocolGuid, hook.interface);
  return hook.interface;
}

}  // namespace sim
