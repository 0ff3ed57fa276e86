// Routine names as people read them: a linker map names a routine of internal linkage by its
// decorated name, "?Name@?A0x1234@@YA...", and a place in it as "...+0x12".
#pragma once

#include <string>

namespace sim {

// "?Name@?A0x1234@@YA...+0x12" becomes "Name+0x12"; an undecorated name stays as it is.
inline std::string UndecoratedSymbol(const std::string &symbol) {
  if (symbol.empty() || symbol[0] != '?') return symbol;
  const size_t offset = symbol.rfind('+');
  return symbol.substr(1, symbol.find('@') - 1) + (offset == std::string::npos ? "" : symbol.substr(offset));
}

// The routine alone, without the place in it: "Name".
inline std::string RoutineOfSymbol(const std::string &symbol) {
  const std::string name = UndecoratedSymbol(symbol);
  return name.substr(0, name.find('+'));
}

}  // namespace sim
