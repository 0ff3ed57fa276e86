// What the tools do to a loaded copy of the driver's store from outside: program a register and
// record the write as a resume script node, the way every script writer of the firmware does.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board.h"

namespace story {

// Writes the 32-bit register and appends a memory-write node for it through the copy's
// ScriptReserveEntry and ScriptSyncEntry, in the copy's mode. Returns the node's address, or 0
// when the store gave no room (or the image keeps no separate routines to call).
uint64_t RecordRegisterWrite(sim::Board &board, const sim::LoadedModule &copy, uint32_t address,
                             uint32_t value);

// The n-th installed PLATFORM_HOOK_PROTOCOL (one per loaded copy), 0 when there is none.
uint64_t HookInterface(sim::Board &board, size_t instance);

// The table the shared record names, as the resume path would read it (empty when none).
std::vector<uint8_t> SharedScriptTable(sim::Board &board);

}  // namespace story
