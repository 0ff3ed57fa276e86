/*
 * Writes the reason to stderr after a "fuzz: " prefix, then aborts.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void Broken(const std::string &why) {
  std::fprintf(stderr, "fuzz: %s\n", why.c_str());
  std::abort();
}

}  // namespace fuzz
