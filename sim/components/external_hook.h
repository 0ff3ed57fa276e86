// EXTERNAL_HOOK_PROTOCOL as an outside component: it records the calls of its 4th member and
// answers with a status the test chooses.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/services/dxe_core.h"

namespace sim {

struct ExternalHook {
  // Its interface lies in the DXE core's memory, and is installed in its database.
  explicit ExternalHook(DxeCore &dxe) : dxe_(dxe) {}

  // Installs the protocol on a new handle, answering `status`; returns the interface address.
  uint64_t Install(uint64_t status);

  std::vector<std::array<uint64_t, 3>> calls;
  uint64_t status = 0;
  uint64_t interface = 0;  // 0 until installed

 private:
  DxeCore &dxe_;
};

}  // namespace sim
