// The linker-map reader under the image back-end's symbol lookup and image_costs' symbol sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pecoff/map_file.h"

namespace {

// An lld-link map in the shape the image builds write: a public and a static share a name (the
// whole-program link keeps a local copy), and two statics share an address (folded).
constexpr char kMap[] = R"( Sample

 Timestamp is 00000000 (Thu Jan  1 00:00:00 1970)

 Preferred load address is 0000000140000000

 Start         Length     Name                   Class
 0001:00000000 00000040H .text                   CODE
 0002:00000000 00000010H .data                   DATA

  Address         Publics by Value              Rva+Base               Lib:Object

 0001:00000010       Entry                      0000000140001010     entry.cpp.obj
 0002:00000008       Table                      0000000140002008     table.cpp.obj

 entry point at         0001:00000010

 Static symbols

 0001:00000000       Helper                     0000000140001000     entry.cpp.obj
 0001:00000000       FoldedHelper               0000000140001000     entry.cpp.obj
 0001:00000020       Entry                      0000000140001020     other.cpp.obj
)";

TEST(LinkerMapTest, ReadsTheSectionTableAndEverySymbolInOrder) {
  const hostlib::Result<pecoff::LinkerMap> map = pecoff::ReadLinkerMap(kMap);
  ASSERT_TRUE(map.ok()) << map.error();
  EXPECT_EQ(map->preferred_base, 0x140000000u);
  ASSERT_EQ(map->parts.size(), 2u);
  EXPECT_EQ(map->parts[0].name, ".text");
  EXPECT_EQ(map->parts[0].length, 0x40u);
  EXPECT_EQ(map->parts[1].section, 2u);
  EXPECT_EQ(map->parts[1].name, ".data");
  struct Expected {
    const char *name;
    unsigned section;
    uint64_t offset;
    const char *object;
    bool is_public;
  };
  const Expected expected[] = {
      {"Entry", 1, 0x10, "entry.cpp.obj", true},  {"Table", 2, 0x8, "table.cpp.obj", true},
      {"Helper", 1, 0x0, "entry.cpp.obj", false}, {"FoldedHelper", 1, 0x0, "entry.cpp.obj", false},
      {"Entry", 1, 0x20, "other.cpp.obj", false},
  };
  ASSERT_EQ(map->symbols.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const pecoff::MapSymbol &symbol = map->symbols[i];
    EXPECT_EQ(symbol.name, expected[i].name);
    EXPECT_EQ(symbol.section, expected[i].section);
    EXPECT_EQ(symbol.offset, expected[i].offset);
    EXPECT_EQ(symbol.address, 0x140000000u + 0x1000u * expected[i].section + expected[i].offset);
    EXPECT_EQ(symbol.object, expected[i].object);
    EXPECT_EQ(symbol.is_public, expected[i].is_public);
  }
}

TEST(LinkerMapTest, PublicsWinOverStaticsOfTheSameName) {
  const hostlib::Result<pecoff::SymbolMap> map = pecoff::ParseMap(kMap);
  ASSERT_TRUE(map.ok()) << map.error();
  EXPECT_EQ(map->rvas.at("Entry"), 0x1010u);
  EXPECT_EQ(map->rvas.at("Helper"), 0x1000u);
  EXPECT_EQ(map->rvas.at("Table"), 0x2008u);
  struct Case {
    uint32_t rva;
    const char *name;
  };
  const Case cases[] = {
      {0xFFF, "?"}, {0x1000, "Helper"}, {0x1014, "Entry+0x4"}, {0x1020, "Entry"}, {0x2010, "Table+0x8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rva);
    EXPECT_EQ(pecoff::NameAt(*map, c.rva), c.name);
  }
}

TEST(LinkerMapTest, RefusesAMapWithoutALoadAddress) {
  std::string text = kMap;
  text.erase(text.find(" Preferred load address"),
             text.find("\n Start") - text.find(" Preferred load address"));
  const hostlib::Result<pecoff::LinkerMap> map = pecoff::ReadLinkerMap(text);
  ASSERT_FALSE(map.ok());
  EXPECT_EQ(map.error(), "no load address");
  EXPECT_FALSE(pecoff::ParseMap(text).ok());
}

}  // namespace
