// The resume script store's invariants, checked on the board from the outside: the shared record
// found through token 62, the SMM record through token 63, and the table they describe.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class Board;

// Empty when every invariant holds, otherwise one line per broken one. With `whole_nodes` the
// writers' nodes must also decode back to back up to Length (writers that put a node head into
// every room they reserve).
// `smm_record` names the SMM record when token 63 does not (its set may have failed).
std::string CheckStoreInvariants(Board &board, bool whole_nodes = true, uint64_t smm_record = 0);

}  // namespace sim
