// What a board has, described once before it is built: which outside components it has, its PCI
// devices, the PCD values it starts with and the order its driver entries are listed in. `Board`
// is built from it; leaving out an outside component is its one field here.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/components/default_devices.h"

namespace sim {

struct BoardDescription {
  // Outside components, installed at power-on.
  bool vault = true;         // the SMM vault behind EFI_SMM_COMMUNICATION_PROTOCOL
  bool pcd_protocol = true;  // PCD_PROTOCOL over the board's PCD database
  // Outside components that arrive during the boot: whoever drives the boot installs them when it
  // reaches the slot that uses them, if the board has them.
  bool register_access = true;  // REGISTER_ACCESS_PROTOCOL, before slot 9
  bool outside_hook = true;     // EXTERNAL_HOOK_PROTOCOL, before slot 10
  // The PCI functions out of reset; none when empty (a test installs its own).
  std::vector<PciFunction> devices;
  // PCD values set at power-on, by token; every other token reads 0.
  std::map<uint64_t, uint64_t> pcd;
  // Load order: the SMM copy of PlatformHookDxe listed (or, from the images, run) before the DXE copy.
  bool smm_first = false;
};

}  // namespace sim
