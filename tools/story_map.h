// The board's memory map as the story finds it: the images, the records, the table's pages, SMRAM
// and the vault's entries, each a block of a region (kept in the report's "memory_map" list for
// the JSON form and the page).
#pragma once

#include <cstdint>
#include <string>

#include "sim/board.h"
#include "tools/report/story_report.h"

namespace story {

// The region a block lies in, from its address: "flash", "SMRAM", "memory", "host" (the native
// back-end's libraries) or "device".
std::string RegionOf(uint64_t address);

// A block; `region` empty: the region of its address. Addresses are kept out of the stable form.
void MapBlock(Report &report, Report::BlockKind kind, const std::string &name, uint64_t base, uint64_t size,
              std::string region = "");
// A loaded copy's image (its size is kept out of the stable form too: it changes with the code).
void MapImage(Report &report, const sim::LoadedModule &copy, const std::string &name);
// What the board itself lays out: SMRAM.
void MapBoard(Report &report);

}  // namespace story
