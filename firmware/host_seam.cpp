// Host build only: the per-copy pointer behind firmware/hardware_io.h and the routine the host
// loader calls to bind a loaded copy to the simulated board.
#include "hardware_io.h"
#include "module_export.h"

const HOST_HARDWARE *HostHardware = nullptr;

MODULE_EXPORT void HostBindHardware(const HOST_HARDWARE *Hardware) { HostHardware = Hardware; }
