// Routine names as people read them: a linker map names a routine of internal linkage by its
// decorated name, "?Name@?A0x1234@@YA..." (clang for Windows) or "_ZN12_GLOBAL__N_14NameEv" (GCC),
// and a place in it as "...+0x12".
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>

namespace sim {

// The innermost name of a GCC-mangled one ("_ZN12_GLOBAL__N_14NameEv", "_Z4Namev", IA-32's with one
// more leading underscore), or "" when `symbol` is not one this reads.
inline std::string InnermostMangledName(const std::string &symbol) {
  size_t at = symbol.compare(0, 2, "_Z") == 0 ? 2 : symbol.compare(0, 3, "__Z") == 0 ? 3 : 0;
  if (at == 0 || at >= symbol.size()) return {};
  const bool nested = symbol[at] == 'N';
  if (nested) ++at;
  std::string name;
  while (at < symbol.size() && symbol[at] != 'E') {
    if (symbol[at] == 'L' || symbol[at] == 'K') {  // internal linkage, const
      ++at;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(symbol[at]))) break;
    const size_t length = std::strtoul(symbol.c_str() + at, nullptr, 10);
    while (at < symbol.size() && std::isdigit(static_cast<unsigned char>(symbol[at]))) ++at;
    if (length > symbol.size() - at) return {};
    name = symbol.substr(at, length);
    at += length;
    if (!nested) break;
  }
  return name;
}

// "?Name@?A0x1234@@YA...+0x12" and "_ZN12_GLOBAL__N_14NameEv+0x12" become "Name+0x12"; an
// undecorated name stays as it is.
inline std::string UndecoratedSymbol(const std::string &symbol) {
  const size_t offset = symbol.rfind('+');
  const std::string place = offset == std::string::npos ? "" : symbol.substr(offset);
  if (!symbol.empty() && symbol[0] == '?') return symbol.substr(1, symbol.find('@') - 1) + place;
  const std::string mangled = InnermostMangledName(symbol.substr(0, offset));
  return mangled.empty() ? symbol : mangled + place;
}

// The routine alone, without the place in it: "Name".
inline std::string RoutineOfSymbol(const std::string &symbol) {
  const std::string name = UndecoratedSymbol(symbol);
  return name.substr(0, name.find('+'));
}

}  // namespace sim
