#include "pecoff/pe_image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "hostlib/byte_reader.h"
#include "hostlib/hex_text.h"
#include "pecoff/pe_format.h"

namespace pecoff {

using hostlib::ByteReader;
using hostlib::Failure;
using hostlib::Hex;
using hostlib::Result;

namespace {

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Reads the base relocation blocks; only DIR64 (PE32+) and HIGHLOW (PE32) are loadable.
Result<std::vector<PeRelocation>> ParseRelocations(const ByteReader &file, const PeImage &image,
                                                   const DataDirectory &directory) {
  std::vector<PeRelocation> relocations;
  if (directory.Size == 0) return relocations;
  const PeSection *holder = nullptr;
  for (const PeSection &section : image.sections) {
    const uint64_t end = uint64_t(section.rva) + std::min(section.virtual_size, section.raw_size);
    if (directory.VirtualAddress >= section.rva &&
        uint64_t(directory.VirtualAddress) + directory.Size <= end) {
      holder = &section;
    }
  }
  if (holder == nullptr) return Failure("base relocations lie outside the sections' file data");
  const uint64_t start = holder->file_offset + uint64_t(directory.VirtualAddress - holder->rva);
  const uint64_t end = start + directory.Size;
  const uint16_t wanted = image.pe32_plus ? kRelocationDir64 : kRelocationHighLow;
  const uint8_t width = image.pe32_plus ? 8 : 4;
  for (uint64_t at = start; at < end;) {
    RelocationBlock block;
    if (!file.ReadAt(at, block) || block.BlockSize < sizeof(block) || block.BlockSize % 2 != 0 ||
        block.BlockSize > end - at) {
      return Failure("malformed base relocation block");
    }
    for (uint64_t entry_at = at + sizeof(block); entry_at < at + block.BlockSize; entry_at += 2) {
      uint16_t entry = 0;
      if (!file.ReadAt(entry_at, entry)) return Failure("truncated base relocation block");
      const uint16_t type = entry >> 12;
      if (type == kRelocationAbsolute) continue;
      if (type != wanted) return Failure("unsupported base relocation type " + std::to_string(type));
      const uint64_t rva = uint64_t(block.PageRva) + (entry & 0xFFF);
      if (rva + width > image.size_of_image) return Failure("base relocation outside the image");
      relocations.push_back({uint32_t(rva), width});
    }
    at += block.BlockSize;
  }
  return relocations;
}

}  // namespace

Result<PeImage> ParsePe(const std::vector<uint8_t> &bytes) {
  const ByteReader file(bytes.data(), bytes.size());
  PeImage image{};
  image.file_size = bytes.size();

  DosHeader dos;
  if (!file.ReadAt(0, dos) || dos.Magic != kDosMagic) return Failure("not a PE image: no DOS header");
  CoffHeader coff;
  if (!file.ReadAt(dos.NewHeaderOffset, coff) || coff.Signature != kPeSignature) {
    return Failure("not a PE image: no PE header");
  }
  const uint64_t optional_at = uint64_t(dos.NewHeaderOffset) + sizeof(coff);
  OptionalHeaderStart start;
  if (!file.ReadAt(optional_at, start) || coff.SizeOfOptionalHeader < sizeof(start)) {
    return Failure("truncated optional header");
  }
  if (coff.Machine == kMachineX64 && start.Magic == kMagicPe32Plus) {
    image.pe32_plus = true;
  } else if (coff.Machine == kMachineIa32 && start.Magic == kMagicPe32) {
    image.pe32_plus = false;
  } else {
    return Failure("neither an x86-64 PE32+ nor an IA-32 PE32 image");
  }

  const uint64_t count_offset = image.pe32_plus ? kPe32PlusDirectoryCountOffset : kPe32DirectoryCountOffset;
  uint32_t directory_count = 0;
  ImageLayoutFields layout;
  if (coff.SizeOfOptionalHeader < count_offset + 4 ||
      !file.ReadAt(optional_at + count_offset, directory_count) ||
      !file.ReadAt(optional_at + kLayoutFieldsOffset, layout)) {
    return Failure("truncated optional header");
  }
  if (image.pe32_plus) {
    if (!file.ReadAt(optional_at + kPe32PlusImageBaseOffset, image.image_base))
      return Failure("truncated optional header");
  } else {
    uint32_t base32 = 0;
    if (!file.ReadAt(optional_at + kPe32ImageBaseOffset, base32)) return Failure("truncated optional header");
    image.image_base = base32;
  }
  image.machine = coff.Machine;
  image.subsystem = layout.Subsystem;
  image.base_of_code = start.BaseOfCode;
  image.entry_rva = start.AddressOfEntryPoint;
  image.section_alignment = layout.SectionAlignment;
  image.file_alignment = layout.FileAlignment;
  image.size_of_image = layout.SizeOfImage;
  image.size_of_headers = layout.SizeOfHeaders;
  if (!IsPowerOfTwo(layout.SectionAlignment) || !IsPowerOfTwo(layout.FileAlignment) ||
      layout.FileAlignment > layout.SectionAlignment) {
    return Failure("bad section or file alignment");
  }
  // The loaders allocate SizeOfImage bytes before anything else checks it against the file.
  if (layout.SizeOfImage > kMaxSizeOfImage) {
    return Failure("SizeOfImage " + Hex(layout.SizeOfImage) + " exceeds the " +
                   std::to_string(kMaxSizeOfImage >> 20) + " MiB an image may take");
  }
  if (layout.SizeOfHeaders > bytes.size()) return Failure("headers larger than the file");
  if (layout.SizeOfHeaders > layout.SizeOfImage) {
    return Failure("SizeOfImage " + Hex(layout.SizeOfImage) + " is smaller than the headers' " +
                   Hex(layout.SizeOfHeaders) + " bytes");
  }

  const uint64_t directories_at = optional_at + count_offset + 4;
  DataDirectory relocations{}, debug{};
  const auto read_directory = [&](uint32_t index, DataDirectory &directory) {
    if (directory_count <= index) return true;
    const uint64_t at = directories_at + index * sizeof(DataDirectory);
    return at + sizeof(DataDirectory) <= optional_at + coff.SizeOfOptionalHeader &&
           file.ReadAt(at, directory);
  };
  if (!read_directory(kBaseRelocationDirectory, relocations) || !read_directory(kDebugDirectory, debug)) {
    return Failure("truncated data directories");
  }
  image.relocation_directory = {relocations.VirtualAddress, relocations.Size};
  image.debug_directory = {debug.VirtualAddress, debug.Size};

  if (coff.NumberOfSections == 0 || coff.NumberOfSections > kMaxSections) return Failure("bad section count");
  const uint64_t sections_at = optional_at + coff.SizeOfOptionalHeader;
  image.section_table_offset = uint32_t(sections_at);
  uint64_t previous_end = layout.SizeOfHeaders;
  for (uint16_t i = 0; i < coff.NumberOfSections; ++i) {
    SectionHeader header;
    if (!file.ReadAt(sections_at + i * uint64_t(sizeof(header)), header))
      return Failure("truncated section table");
    PeSection section;
    section.name.assign(header.Name, strnlen(header.Name, sizeof(header.Name)));
    section.rva = header.VirtualAddress;
    section.virtual_size = header.VirtualSize;
    section.file_offset = header.PointerToRawData;
    section.raw_size = header.SizeOfRawData;
    section.readable = (header.Characteristics & kSectionRead) != 0;
    section.writable = (header.Characteristics & kSectionWrite) != 0;
    section.executable = (header.Characteristics & kSectionExecute) != 0;
    const uint64_t extent = std::max(section.virtual_size, section.raw_size);
    if (section.rva < previous_end || section.rva % layout.SectionAlignment != 0) {
      return Failure("section " + section.name + " overlaps the headers or another, or is off the alignment");
    }
    if (uint64_t(section.rva) + extent > layout.SizeOfImage) {
      return Failure("section " + section.name + " lies outside the image: it ends at " +
                     Hex(uint64_t(section.rva) + extent) + ", past SizeOfImage " + Hex(layout.SizeOfImage));
    }
    if (section.raw_size != 0 && !file.Fits(section.file_offset, section.raw_size)) {
      return Failure("section " + section.name + " runs past the end of the file");
    }
    previous_end = uint64_t(section.rva) + extent;
    image.sections.push_back(section);
  }

  bool entry_in_code = false;
  for (const PeSection &section : image.sections) {
    entry_in_code |= section.executable && image.entry_rva >= section.rva &&
                     image.entry_rva < uint64_t(section.rva) + section.virtual_size;
  }
  if (!entry_in_code) return Failure("entry point outside the executable sections");
  auto parsed = ParseRelocations(file, image, relocations);
  if (!parsed.ok()) return Failure(parsed.error());
  image.relocations = std::move(*parsed);
  return image;
}

namespace {

void ApplyRelocations(const PeImage &image, std::vector<uint8_t> &bytes, uint64_t base) {
  const uint64_t delta = base - image.image_base;
  for (const PeRelocation &relocation : image.relocations) {
    uint8_t *at = bytes.data() + relocation.rva;
    if (relocation.width == 8) {
      uint64_t value;
      std::memcpy(&value, at, 8);
      value += delta;
      std::memcpy(at, &value, 8);
    } else {
      uint32_t value;
      std::memcpy(&value, at, 4);
      value += uint32_t(delta);
      std::memcpy(at, &value, 4);
    }
  }
}

}  // namespace

std::vector<uint8_t> LayOut(const PeImage &image, const std::vector<uint8_t> &file, uint64_t base) {
  std::vector<uint8_t> bytes(image.size_of_image, 0);
  std::memcpy(bytes.data(), file.data(), image.size_of_headers);
  for (const PeSection &section : image.sections) {
    const uint32_t length = std::min(section.raw_size, image.size_of_image - section.rva);
    std::memcpy(bytes.data() + section.rva, file.data() + section.file_offset, length);
  }
  ApplyRelocations(image, bytes, base);
  return bytes;
}

Result<std::vector<uint8_t>> RebaseInPlace(const PeImage &image, const std::vector<uint8_t> &file,
                                           uint64_t base) {
  if (image.section_alignment != image.file_alignment) {
    return Failure("section alignment differs from file alignment: the image cannot run in place");
  }
  for (const PeSection &section : image.sections) {
    if (section.file_offset != section.rva || section.virtual_size > section.raw_size) {
      return Failure("section " + section.name + " does not lie in the file as it runs");
    }
  }
  std::vector<uint8_t> out = file;
  out.resize(std::max<uint64_t>(file.size(), image.size_of_image), 0);
  ApplyRelocations(image, out, base);
  return out;
}

}  // namespace pecoff
