// The end of a run the board cannot continue: a broken invariant of its own (no active board, an
// access outside physical memory), or a back-end that cannot load or call module code. It names
// the part that gave up, prints why, and aborts, so that a test run stops at the cause.
#pragma once

#include <string>

namespace sim {

// Prints "<part>: <what>" and aborts.
[[noreturn]] void Fatal(const char *part, const std::string &what);

}  // namespace sim
