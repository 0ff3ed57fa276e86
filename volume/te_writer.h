// Turns a PE/COFF image that runs in place into a Terse Executable rebased for the flash address
// where its TE header will lie. The TE keeps the PE's bytes from the section table on, unchanged but
// for the base relocations applied, and keeps the relocation table so that it can be rebased again.
#pragma once

#include <cstdint>
#include <vector>

#include "hostlib/result.h"
#include "pecoff/pe_image.h"

namespace volume {

struct TeLayout {
  uint16_t stripped_size;  // the PE's file offset of its section table
  uint64_t size;           // the whole TE: header and body
};

// Everything that must hold before the image can become a TE that runs in place: each section lies
// in the file at its RVA and holds all its bytes there, none lies in the stripped headers, the image
// has base relocations and none in the stripped headers, and the header values fit the TE header.
hostlib::Result<TeLayout> PlanTeImage(const pecoff::PeImage &pe);

// The TE image whose header lies at `header_address`: its ImageBase is the address that stands
// for RVA 0 (header_address + 40 - StrippedSize), and every relocation is applied for that base.
hostlib::Result<std::vector<uint8_t>> MakeTeImage(const pecoff::PeImage &pe, const std::vector<uint8_t> &file,
                                                  uint64_t header_address);

}  // namespace volume
