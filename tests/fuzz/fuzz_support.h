// What the fuzzers share: stopping with a message libFuzzer keeps beside the crashing input.
#pragma once

#include <string>

namespace fuzz {

// Prints why the input broke a rule and aborts, which libFuzzer reports as a finding.
[[noreturn]] void Broken(const std::string &why);

}  // namespace fuzz
