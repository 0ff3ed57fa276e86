// Numbers in messages: addresses and sizes in hex, as firmware people read them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace hostlib {

inline std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace hostlib
