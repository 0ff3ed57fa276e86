#include "sim/components/external_hook.h"

#include "sim/core/service_table.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"

namespace sim {

namespace {

uint64_t Forward(ExternalHook &hook, uint64_t a, uint64_t b, uint64_t c) {
  hook.calls.push_back({a, b, c});
  return hook.status;
}

}  // namespace

uint64_t ExternalHook::Install(uint64_t answer) {
  status = answer;
  interface = dxe_.data().Allocate(formats::kExternalHookMemberCount * 8);
  ServiceTable(dxe_.services(), dxe_.memory(), interface, *this)
      .Unsupported<"ExternalHookUnsupported">(0, formats::kExternalHookForwardOffset)
      .Bind<&Forward>(formats::kExternalHookForwardOffset, "ExternalHookForward");
  dxe_.InstallProtocol(0, formats::kExternalHookProtocolGuid, interface);
  return interface;
}

}  // namespace sim
