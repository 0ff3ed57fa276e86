#include "sim/components/external_hook.h"

#include "hookdxe/hook_protocol.h"
#include "sim/board.h"
#include "sim/core/service_table.h"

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
  hook.interface = board.AllocateBoardData(sizeof(EXTERNAL_HOOK_PROTOCOL));
  ServiceTable(board.services(), board.memory(), hook.interface)
      .Unsupported<"ExternalHookUnsupported">(0, offsetof(EXTERNAL_HOOK_PROTOCOL, Forward))
      .Bind<&Forward>(offsetof(EXTERNAL_HOOK_PROTOCOL, Forward), "ExternalHookForward");
  board.InstallProtocol(0, EXTERNAL_HOOK_PROTOCOL_GUID, hook.interface);
  return hook.interface;
}

}  // namespace sim
