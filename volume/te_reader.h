// Reads a TE image out of a TE section's body: the header, and checks that its section table and
// every section's bytes lie inside the image and that its entry point lies in code. A module that
// runs in place needs nothing more; where it runs follows from the address of its TE header.
#pragma once

#include <cstdint>
#include <span>

#include "firmware/te_image.h"
#include "hostlib/result.h"

namespace volume {

struct TeImageView {
  EFI_TE_IMAGE_HEADER header;
  std::span<const uint8_t> bytes;  // header and body, as the section holds them
};

hostlib::Result<TeImageView> ReadTeImage(std::span<const uint8_t> bytes);

// The address that RVA 0 stands for when the TE header lies at `header_address`: a TE that runs in
// place there must carry it as its ImageBase.
inline uint64_t TeRvaZeroAddress(uint64_t header_address, const EFI_TE_IMAGE_HEADER &header) {
  return header_address + sizeof(EFI_TE_IMAGE_HEADER) - header.StrippedSize;
}

}  // namespace volume
