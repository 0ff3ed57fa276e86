// The COFF symbol table GNU ld leaves in an image it has not stripped, read as the same section
// table and symbols a linker map gives: the image back-end and image_costs find and size the GCC
// images' routines and variables through it.
#pragma once

#include <cstdint>
#include <vector>

#include "hostlib/result.h"
#include "pecoff/map_file.h"

namespace pecoff {

// The image's sections as parts (section numbers from 1, in the table's order), each file's pieces
// of them as inputs, and its function and data symbols; a symbol's object is the source file its ".file"
// record names. Refused when the file is not a PE image or its symbol table does not lie within it.
hostlib::Result<LinkerMap> ReadCoffSymbols(const std::vector<uint8_t> &file);

}  // namespace pecoff
