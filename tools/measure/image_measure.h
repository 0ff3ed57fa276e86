// What the built images cost, measured by the emulator on the default board: every entry point
// and every hook slot (instructions executed inside the image, deepest stack), the files' and
// sections' sizes, and every routine's and datum's size from the linker maps. Exact and
// repeatable: the same build gives the same figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pecoff/map_file.h"
#include "pecoff/pe_image.h"
#include "sim/backends/image_sets.h"
#include "symbolizer/source_place.h"

namespace measure {

struct ImageFigures {
  std::string file;
  uint64_t file_size = 0;
  pecoff::PeImage pe;
};

struct RoutineCost {
  std::string module;   // "PlatformHookDxe" or "PlatformMemDataPei"
  std::string routine;  // an entry point, or "slot N" with the case when a slot has several
  int slot = -1;        // the hook slot, -1 for an entry point
  uint64_t instructions = 0;
  uint64_t stack_bytes = 0;
  symbolizer::SourcePlace source;  // where the routine called begins, from the debug twin
};

// One routine or datum as the linker map places it: its bytes run up to the next symbol of its
// section (alignment padding included) or to the section's end. Symbols the linker folded into one
// (same address) share one entry.
struct SymbolSize {
  std::string image;    // "PlatformHookDxe.efi" or "PlatformMemDataPei.efi"
  std::string section;  // ".text", ".rdata", ".data", ".bss"
  std::string names;    // the symbol, or the folded symbols joined by " = "
  std::string object;   // the module object file it comes from
  uint64_t bytes = 0;
};

// Slot 9 in the SMM copy after both lock points: every node it records takes the run-time append,
// which reports to the vault from the SMM stack.
inline constexpr char kRunTimeAppendRoutine[] = "slot 9 selector 0 in SMM, run time";

struct ImageCosts {
  std::vector<ImageFigures> images;
  std::vector<RoutineCost> routines;
  std::vector<SymbolSize> symbols;  // largest first
};

// The figures of the images `compiler` built.
ImageCosts MeasureImageCosts(sim::ImageCompiler compiler = sim::ImageCompiler::kClang);

// Every symbol of a linker map (or COFF symbol table) with its size, largest first.
std::vector<SymbolSize> SymbolSizes(const pecoff::LinkerMap &map, const std::string &image);

// "r-x": whether a section is readable, writable and executable.
std::string SectionFlags(const pecoff::PeSection &section);

// The figures as tables for people; the symbol table lists the `symbol_rows` largest symbols.
std::string FormatImageCosts(const ImageCosts &costs, size_t symbol_rows = SIZE_MAX);

}  // namespace measure
