// The resume script store's invariants, checked on the board from the outside: the shared record
// found through token 62, the SMM record through token 63, and the table they describe.
#pragma once

#include <string>

#include "sim/board.h"

namespace board_test {

inline constexpr uint64_t kScriptRecordToken = 62;
inline constexpr uint64_t kSmmScriptRecordToken = 63;

// Empty when every invariant holds, otherwise one line per broken one.
std::string CheckStoreInvariants(sim::Board &board);

}  // namespace board_test
