#include "sim/core/access_log.h"

#include <cstdio>

namespace sim {

std::string Describe(const Access &access) {
  static const char *const kNames[] = {"port read", "port write", "mem read", "mem write"};
  char text[96];
  std::snprintf(text, sizeof text, "%-10s 0x%08llx w%u 0x%08x", kNames[access.kind],
                static_cast<unsigned long long>(access.address), unsigned(access.width), access.value);
  return access.absent ? std::string(text) + " (absent)" : std::string(text);
}

}  // namespace sim
