#include "pecoff/coff_symbols.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "hostlib/byte_reader.h"
#include "pecoff/pe_format.h"
#include "pecoff/pe_image.h"

namespace pecoff {

using hostlib::ByteReader;
using hostlib::Failure;
using hostlib::Result;

namespace {

// A name kept in the string table: four zero bytes, then its offset there.
struct __attribute__((packed)) CoffLongName {
  uint32_t Zeroes;
  uint32_t Offset;
};
static_assert(sizeof(CoffLongName) == 8);

// One record of the table as the file stores it; auxiliary records are as long.
struct __attribute__((packed)) CoffSymbol {
  union {
    char ShortName[8];
    CoffLongName LongName;  // its offset counts the string table's own length field
  } Name;
  uint32_t Value;  // offset within the section, for a symbol of one
  int16_t SectionNumber;
  uint16_t Type;
  uint8_t StorageClass;
  uint8_t NumberOfAuxSymbols;
};
static_assert(sizeof(CoffSymbol) == 18);
static_assert(offsetof(CoffSymbol, Value) == 8);
static_assert(offsetof(CoffSymbol, StorageClass) == 16);

constexpr uint8_t kClassExternal = 2;
constexpr uint8_t kClassStatic = 3;
constexpr uint8_t kClassFile = 103;

// A name in a field of its own size, not terminated when it fills the field.
std::string FixedName(const char *bytes, size_t size) { return std::string(bytes, strnlen(bytes, size)); }

}  // namespace

Result<LinkerMap> ReadCoffSymbols(const std::vector<uint8_t> &file) {
  Result<PeImage> pe = ParsePe(file);
  if (!pe.ok()) return pe.failure();
  const ByteReader bytes(file.data(), file.size());
  DosHeader dos;
  CoffHeader coff;
  if (!bytes.ReadAt(0, dos) || !bytes.ReadAt(dos.NewHeaderOffset, coff)) return Failure("no COFF header");
  const uint64_t table = coff.PointerToSymbolTable;
  const uint64_t table_size = uint64_t(coff.NumberOfSymbols) * sizeof(CoffSymbol);
  if (table == 0 || coff.NumberOfSymbols == 0) return Failure("no symbol table (the image is stripped)");
  uint32_t strings_size = 0;
  if (!bytes.Fits(table, table_size) || !bytes.ReadAt(table + table_size, strings_size) ||
      strings_size < sizeof strings_size || !bytes.Fits(table + table_size, strings_size))
    return Failure("the symbol table does not lie within the file");
  const char *strings = reinterpret_cast<const char *>(file.data() + table + table_size);
  auto long_name = [&](uint32_t offset) -> std::string {
    if (offset < sizeof strings_size || offset >= strings_size) return {};
    return std::string(strings + offset, strnlen(strings + offset, strings_size - offset));
  };

  LinkerMap map;
  map.preferred_base = pe->image_base;
  for (size_t i = 0; i < pe->sections.size(); ++i) {
    const PeSection &section = pe->sections[i];
    map.parts.push_back({unsigned(i + 1), 0, section.virtual_size, section.name});
  }
  // Each file's pieces of a section (the ".text$Name" symbols and their lengths) say which source
  // file a symbol comes from: the table lists most external symbols after every file's own block.
  struct Piece {
    unsigned section;
    uint64_t start, length;
    std::string file;
  };
  std::vector<Piece> pieces;
  std::string file_name;
  for (uint32_t i = 0; i < coff.NumberOfSymbols; ++i) {
    CoffSymbol symbol;
    bytes.ReadAt(table + uint64_t(i) * sizeof symbol, symbol);
    const uint32_t aux = symbol.NumberOfAuxSymbols;
    if (aux > coff.NumberOfSymbols - i - 1) return Failure("a symbol's auxiliary records run past the table");
    const uint64_t aux_offset = table + (uint64_t(i) + 1) * sizeof symbol;
    i += aux;
    const std::string name = symbol.Name.LongName.Zeroes == 0 ? long_name(symbol.Name.LongName.Offset)
                                                              : FixedName(symbol.Name.ShortName, 8);
    if (symbol.StorageClass == kClassFile && aux != 0) {
      // The auxiliary records hold the source file's name, or where the string table does.
      CoffLongName in_strings;
      bytes.ReadAt(aux_offset, in_strings);
      const std::string text =
          in_strings.Zeroes == 0
              ? long_name(in_strings.Offset)
              : FixedName(reinterpret_cast<const char *>(file.data() + aux_offset), aux * sizeof symbol);
      file_name = text.substr(text.find_last_of('/') + 1);
      continue;
    }
    if (symbol.SectionNumber <= 0 || size_t(symbol.SectionNumber) > pe->sections.size()) continue;
    if (symbol.StorageClass == kClassStatic && !name.empty() && name[0] == '.' && aux != 0) {
      uint32_t length = 0;  // the first field of a section definition's auxiliary record
      bytes.ReadAt(aux_offset, length);
      pieces.push_back({unsigned(symbol.SectionNumber), symbol.Value, length, file_name});
      map.inputs.push_back({unsigned(symbol.SectionNumber), symbol.Value, length, name});
      continue;
    }
    if (symbol.StorageClass != kClassExternal && symbol.StorageClass != kClassStatic) continue;
    // Other names beginning with a dot are the compiler's own labels, not routines or data.
    if (name.empty() || name[0] == '.') continue;
    const PeSection &section = pe->sections[size_t(symbol.SectionNumber) - 1];
    map.symbols.push_back({unsigned(symbol.SectionNumber), symbol.Value, name,
                           map.preferred_base + section.rva + symbol.Value, "",
                           symbol.StorageClass == kClassExternal});
  }
  // In address order, as a map lists them; where the linker folded routines into one, the public
  // names first, then by name, so that the name a report gives a folded routine does not hang on
  // the order GNU ld wrote its table in.
  std::stable_sort(map.symbols.begin(), map.symbols.end(), [](const MapSymbol &a, const MapSymbol &b) {
    if (a.address != b.address) return a.address < b.address;
    if (a.is_public != b.is_public) return a.is_public;
    return a.name < b.name;
  });
  for (MapSymbol &symbol : map.symbols) {
    for (const Piece &piece : pieces) {
      if (piece.section == symbol.section && piece.start <= symbol.offset &&
          symbol.offset - piece.start < std::max<uint64_t>(piece.length, 1)) {
        symbol.object = piece.file;
        break;
      }
    }
  }
  return map;
}

}  // namespace pecoff
