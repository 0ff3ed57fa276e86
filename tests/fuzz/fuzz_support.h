// What the fuzzers share: stopping with a message libFuzzer keeps beside the crashing input.
#pragma once

#include <string>

#include "sim/core/fatal.h"

namespace fuzz {

// Prints why the input broke a rule and aborts, which libFuzzer reports as a finding.
[[noreturn]] inline void Broken(const std::string &why) { sim::Fatal("fuzz", why); }

}  // namespace fuzz
