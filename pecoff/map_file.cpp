#include "pecoff/map_file.h"

#include <cstdio>
#include <sstream>

namespace pecoff {

using hostlib::Failure;
using hostlib::Result;

namespace {

bool ParseHex(const std::string &text, uint64_t &value) {
  if (text.empty() || text.size() > 16) return false;
  value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value << 4 | uint64_t(digit);
  }
  return true;
}

}  // namespace

Result<SymbolMap> ParseMap(const std::string &text) {
  static const std::string kBaseLine = "Preferred load address is ";
  static const std::string kPublics = "Publics by Value";
  static const std::string kStatics = "Static symbols";
  SymbolMap map;
  bool have_base = false;
  bool in_publics = false;
  bool in_statics = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (const size_t at = line.find(kBaseLine); at != std::string::npos) {
      have_base = ParseHex(line.substr(at + kBaseLine.size()), map.preferred_base);
      continue;
    }
    if (line.find(kPublics) != std::string::npos) {
      in_publics = true;
      continue;
    }
    if (line.find(kStatics) != std::string::npos || line.find("entry point at") != std::string::npos) {
      in_publics = false;
      in_statics = line.find(kStatics) != std::string::npos;
      continue;
    }
    if (!(in_publics || in_statics) || !have_base) continue;
    // "  0001:00000049       PlatformHookDxeEntry       0000000140001049     driver_entry.cpp.obj"
    std::istringstream fields(line);
    std::string location, name, address;
    uint64_t value = 0;
    if (!(fields >> location >> name >> address) || location.find(':') == std::string::npos) continue;
    if (!ParseHex(address, value) || value < map.preferred_base) continue;
    const uint32_t rva = uint32_t(value - map.preferred_base);
    // A routine the whole-program link made local keeps its name among the statics.
    if (in_publics) {
      map.rvas[name] = rva;
    } else {
      map.rvas.emplace(name, rva);
    }
    map.names.emplace(rva, name);
  }
  if (!have_base) return Failure("no load address");
  return map;
}

std::string NameAt(const SymbolMap &map, uint32_t rva) {
  auto at = map.names.upper_bound(rva);
  if (at == map.names.begin()) return "?";
  --at;
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%x", rva - at->first);
  return at->second + (rva == at->first ? "" : offset);
}

}  // namespace pecoff
