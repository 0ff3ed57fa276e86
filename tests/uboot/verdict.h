// The isa-debug-exit device at this port ends QEMU with the exit status (value << 1) | 1. The pass
// value is one that neither a reset, a triple fault (QEMU exits 0 under -no-reboot), a plain
// shutdown nor the runner's timeout can produce. The runner script holds the same numbers.
#pragma once

#include "firmware/base_types.h"

inline constexpr UINT16 kDebugExitPort = 0xF4;
inline constexpr UINT32 kDebugExitPass = 0x2A;  // QEMU exit status 85
inline constexpr UINT32 kDebugExitFail = 0x15;  // QEMU exit status 43
