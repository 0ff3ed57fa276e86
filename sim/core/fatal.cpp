/*
 * Writes to stderr, which is unbuffered, so the message is out before abort ends the process.
 */
#include "sim/core/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

void Fatal(const char *part, const std::string &what) {
  std::fprintf(stderr, "%s: %s\n", part, what.c_str());
  std::abort();
}

}  // namespace sim
