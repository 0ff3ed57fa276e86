#include "pecoff/map_file.h"

#include <cstdio>
#include <cstdlib>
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

// "0001:0000010c" as section 1, offset 0x10c.
bool ParseLocation(const std::string &text, unsigned &section, uint64_t &offset) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  char *end = nullptr;
  section = unsigned(std::strtoul(text.c_str(), &end, 16));
  if (end != text.c_str() + colon) return false;
  offset = std::strtoull(text.c_str() + colon + 1, &end, 16);
  return *end == '\0';
}

}  // namespace

Result<LinkerMap> ReadLinkerMap(const std::string &text) {
  static const std::string kBaseLine = "Preferred load address is ";
  static const std::string kParts = "Start         Length";
  static const std::string kPublics = "Publics by Value";
  static const std::string kStatics = "Static symbols";
  LinkerMap map;
  bool have_base = false;
  enum { kHeader, kInParts, kInPublics, kInStatics, kAfterPublics } where = kHeader;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (const size_t at = line.find(kBaseLine); at != std::string::npos) {
      have_base = ParseHex(line.substr(at + kBaseLine.size()), map.preferred_base);
      continue;
    }
    if (line.find(kParts) != std::string::npos) {
      where = kInParts;
      continue;
    }
    if (line.find(kPublics) != std::string::npos) {
      where = kInPublics;
      continue;
    }
    if (line.find(kStatics) != std::string::npos) {
      where = kInStatics;
      continue;
    }
    if (line.find("entry point at") != std::string::npos) {
      where = kAfterPublics;
      continue;
    }
    std::istringstream fields(line);
    std::string location, second, third, object;
    unsigned section = 0;
    uint64_t offset = 0;
    if (!(fields >> location >> second >> third) || !ParseLocation(location, section, offset)) continue;
    if (where == kInParts && second.size() > 1 && second.back() == 'H') {
      map.parts.push_back({section, offset, std::strtoull(second.c_str(), nullptr, 16), third});
    } else if (where == kInPublics || where == kInStatics) {
      uint64_t address = 0;
      if (!ParseHex(third, address)) continue;
      fields >> object;
      map.symbols.push_back({section, offset, second, address, object, where == kInPublics});
    }
  }
  if (!have_base) return Failure("no load address");
  return map;
}

Result<SymbolMap> ParseMap(const std::string &text) {
  Result<LinkerMap> read = ReadLinkerMap(text);
  if (!read.ok()) return read.failure();
  return IndexSymbols(*read);
}

SymbolMap IndexSymbols(const LinkerMap &read) {
  SymbolMap map;
  map.preferred_base = read.preferred_base;
  for (const MapSymbol &symbol : read.symbols) {
    if (symbol.address < map.preferred_base) continue;
    const uint32_t rva = uint32_t(symbol.address - map.preferred_base);
    // A routine the whole-program link made local keeps its name among the statics.
    if (symbol.is_public) {
      map.rvas[symbol.name] = rva;
    } else {
      map.rvas.emplace(symbol.name, rva);
    }
    map.names.emplace(rva, symbol.name);
  }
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
