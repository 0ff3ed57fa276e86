// The lld-link /map: file of an image: its section table and where each symbol lies. The image
// back-end finds the modules' MODULE_EXPORT routines and variables through it; image_costs sizes
// every symbol from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hostlib/result.h"

namespace pecoff {

// A named part of a numbered section: " 0003:00000000 00000068H .bss  DATA".
struct MapPart {
  unsigned section;
  uint64_t start, length;
  std::string name;
};

// "  0001:00000049       PlatformHookDxeEntry       0000000140001049     driver_entry.cpp.obj"
struct MapSymbol {
  unsigned section;
  uint64_t offset;  // within the section
  std::string name;
  uint64_t address;    // the preferred base plus the RVA
  std::string object;  // empty when the line names none
  bool is_public;      // false for the static symbols
};

struct LinkerMap {
  uint64_t preferred_base = 0;
  std::vector<MapPart> parts;
  // The input sections the parts are made of, where the reader sees them (a COFF table's section
  // definitions, ".text$Name" or ".rdata" of one file); a map's parts already are these.
  std::vector<MapPart> inputs;
  std::vector<MapSymbol> symbols;  // in the map's order: the publics, then the statics
};

// Reads the map's text; refused when it has no load address line.
hostlib::Result<LinkerMap> ReadLinkerMap(const std::string &text);

struct SymbolMap {
  uint64_t preferred_base = 0;
  std::map<std::string, uint32_t> rvas;   // public symbols by name
  std::map<uint32_t, std::string> names;  // public and static symbols by address, for reports
};

// The symbol at or below `rva`, as "name+0x12"; "?" when there is none.
std::string NameAt(const SymbolMap &map, uint32_t rva);

// The map's symbols by name and by address; refused as ReadLinkerMap refuses.
hostlib::Result<SymbolMap> ParseMap(const std::string &text);
// The same index of symbols already read, from a map or from an image's COFF symbol table.
SymbolMap IndexSymbols(const LinkerMap &map);

}  // namespace pecoff
