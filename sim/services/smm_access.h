// EFI_SMM_ACCESS2_PROTOCOL on the board, which the SMM copy's depex names.
#pragma once

#include <cstdint>

namespace sim {

class Board;

// Installs the protocol in the DXE protocol database at power-on and returns its interface. For
// now the interface is a placeholder of zeroed memory: the protocol's members come with the SMRAM
// map, and until then no module calls through it.
uint64_t InstallSmmAccess(Board &board);

}  // namespace sim
