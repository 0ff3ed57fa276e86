/*
 * Publishes a protocol whose forwarding member records its three arguments in the board's
 * ExternalHook and returns the status stored there. The status is read at each call, so changing
 * it after installation takes effect at once. Installing again does not clear the recorded calls.
 */
#include "sim/components/external_hook.h"

#include "sim/board.h"
#include "sim/core/service_table.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"

namespace sim {

namespace {

uint64_t Forward(Board &board, uint64_t a, uint64_t b, uint64_t c) {
  board.external_hook().calls.push_back({a, b, c});
  return board.external_hook().status;
}

}  // namespace

uint64_t InstallExternalHook(Board &board, uint64_t status) {
  ExternalHook &hook = board.external_hook();
  hook.status = status;
  hook.interface = board.AllocateBoardData(board::kExternalHookMemberCount * 8);
  ServiceTable(board.services(), board.memory(), hook.interface)
      .Unsupported<"ExternalHookUnsupported">(0, board::kExternalHookForwardOffset)
      .Bind<&Forward>(board::kExternalHookForwardOffset, "ExternalHookForward");
  board.InstallProtocol(0, board::kExternalHookProtocolGuid, hook.interface);
  return hook.interface;
}

}  // namespace sim
