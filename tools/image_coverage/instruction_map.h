// The instructions of a shipped image and the routine each lies in. Constants a link keeps in an
// executable section (the PEI images merge theirs into .text) are data, not instructions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostlib/result.h"
#include "pecoff/map_file.h"

namespace image_coverage {

struct Instruction {
  uint32_t rva, size;
};

struct ImageCode {
  pecoff::SymbolMap symbols;
  std::vector<Instruction> instructions;  // in address order
};

// The image at `path` with its symbols: the COFF symbol table of GCC's unstripped link
// (NAME.symbols.efi), else the lld-link map beside a clang image. Refused when the image or its
// symbols do not parse.
hostlib::Result<ImageCode> ReadImageCode(const std::string &path);

// The routine `rva` lies in, without the offset.
std::string RoutineOf(const pecoff::SymbolMap &symbols, uint32_t rva);

}  // namespace image_coverage
