// The lld-link /map: file of an image: where each public symbol lies, relative to the image base.
// The image back-end finds the modules' MODULE_EXPORT routines and variables through it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "hostlib/result.h"

namespace pecoff {

struct SymbolMap {
  uint64_t preferred_base = 0;
  std::map<std::string, uint32_t> rvas;   // public symbols by name
  std::map<uint32_t, std::string> names;  // public and static symbols by address, for reports
};

// The symbol at or below `rva`, as "name+0x12"; "?" when there is none.
std::string NameAt(const SymbolMap &map, uint32_t rva);

// Parses the map's text; refused when it has no load address line.
hostlib::Result<SymbolMap> ParseMap(const std::string &text);

}  // namespace pecoff
