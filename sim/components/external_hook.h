// EXTERNAL_HOOK_PROTOCOL as an outside component: it records the calls of its 4th member and
// answers with a status the test chooses.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

class Board;

struct ExternalHook {
  std::vector<std::array<uint64_t, 3>> calls;
  uint64_t status = 0;
  uint64_t interface = 0;  // 0 until installed
};

// Installs the protocol on a new handle; returns the interface address.
uint64_t InstallExternalHook(Board &board, uint64_t status);

}  // namespace sim
