// A GUID in its usual text form, for reports and failure messages.
#pragma once

#include <cstdio>
#include <string>

namespace hostlib {

// Any GUID with the firmware's fields (Data1 to Data4), so that this library needs none of the
// firmware's declarations.
template <typename Guid>
std::string GuidText(const Guid &guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

}  // namespace hostlib
