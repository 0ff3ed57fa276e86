// Our PE/COFF loader for the modules' images: PE32+ (x86-64) and PE32 (IA-32). Parsing checks every
// header against the file's size and refuses what it cannot load faithfully; laying out places the
// sections at a new base and applies the base relocations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostlib/result.h"

namespace pecoff {

struct PeSection {
  std::string name;
  uint32_t rva;
  uint32_t virtual_size;
  uint32_t file_offset;
  uint32_t raw_size;
  bool readable, writable, executable;
};

struct PeRelocation {
  uint32_t rva;
  uint8_t width;  // 8 for DIR64, 4 for HIGHLOW
};

struct PeDirectory {
  uint32_t rva;
  uint32_t size;
};

struct PeImage {
  bool pe32_plus;  // x86-64; false for IA-32
  uint16_t machine;
  uint16_t subsystem;
  uint32_t base_of_code;
  uint32_t section_table_offset;  // in the file
  uint64_t image_base;
  uint32_t entry_rva;
  uint32_t section_alignment;
  uint32_t file_alignment;
  uint32_t size_of_image;
  uint32_t size_of_headers;
  uint64_t file_size;
  std::vector<PeSection> sections;
  std::vector<PeRelocation> relocations;
  PeDirectory relocation_directory, debug_directory;  // as the optional header gives them
};

// The largest SizeOfImage the reader takes: far above what a module needs, and small enough that
// laying out an image it accepts cannot exhaust the host.
inline constexpr uint32_t kMaxSizeOfImage = 16u << 20;

// The image the file's bytes describe, or the reason it is refused.
hostlib::Result<PeImage> ParsePe(const std::vector<uint8_t> &file);

// The image as it lies in memory at `base` (size_of_image bytes), relocated.
std::vector<uint8_t> LayOut(const PeImage &image, const std::vector<uint8_t> &file, uint64_t base);

// The file's own bytes rebased to `base`, as a flash tool rebases an image that runs in place.
// Refused unless every section lies in the file at its own address (section alignment equals file
// alignment) and no section needs bytes the file does not hold.
hostlib::Result<std::vector<uint8_t>> RebaseInPlace(const PeImage &image, const std::vector<uint8_t> &file,
                                                    uint64_t base);

}  // namespace pecoff
