// Numbers in messages: addresses and sizes in hex, as firmware people read them. The board's and
// the packager's messages write upper-case digits; the reports write lower-case ones.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace hostlib {

// "0x1F"; at least `digits` digits, zero-padded.
inline std::string Hex(uint64_t value, int digits = 0) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// "0x1f"; at least `digits` digits, zero-padded.
inline std::string LowerHex(uint64_t value, int digits = 0) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace hostlib
