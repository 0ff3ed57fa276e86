#include "volume/te_writer.h"

#include <string>

#include "firmware/te_image.h"
#include "hostlib/hex_text.h"
#include "volume/ffs_fields.h"

namespace volume {

using hostlib::Failure;
using hostlib::Hex;
using hostlib::Result;

namespace {

constexpr uint64_t kSectionHeaderSize = 40;

}  // namespace

Result<TeLayout> PlanTeImage(const pecoff::PeImage &pe) {
  if (pe.sections.size() > UINT8_MAX) {
    return Failure{std::to_string(pe.sections.size()) + " sections do not fit the TE header's 8-bit count"};
  }
  if (pe.section_table_offset > UINT16_MAX) {
    return Failure{"the section table at file offset " + Hex(pe.section_table_offset) +
                   " does not fit the TE header's 16-bit StrippedSize"};
  }
  if (pe.subsystem > UINT8_MAX) {
    return Failure{"subsystem " + std::to_string(pe.subsystem) + " does not fit the TE header's 8-bit field"};
  }
  const uint64_t headers_end = pe.section_table_offset + kSectionHeaderSize * pe.sections.size();
  for (const pecoff::PeSection &section : pe.sections) {
    if (section.file_offset != section.rva) {
      return Failure{"section " + section.name + " lies at file offset " + Hex(section.file_offset) +
                     " but runs at RVA " + Hex(section.rva) + ": the image cannot run in place"};
    }
    if (section.virtual_size > section.raw_size) {
      return Failure{"section " + section.name + " needs " + std::to_string(section.virtual_size) +
                     " bytes in memory but the file holds " + std::to_string(section.raw_size) +
                     ": zero-filled data cannot live in flash"};
    }
    if (section.rva < headers_end) {
      return Failure{"section " + section.name + " lies in the headers that the TE image strips"};
    }
  }
  if (pe.relocations.empty()) return Failure{"no base relocations: the image could not be rebased"};
  for (const pecoff::PeRelocation &relocation : pe.relocations) {
    if (relocation.rva < pe.section_table_offset) {
      return Failure{"the base relocation at RVA " + Hex(relocation.rva) +
                     " lies in the headers that the TE image strips"};
    }
    if (relocation.rva + relocation.width > pe.file_size) {
      return Failure{"the base relocation at RVA " + Hex(relocation.rva) + " lies past the end of the file"};
    }
  }
  return TeLayout{uint16_t(pe.section_table_offset),
                  sizeof(EFI_TE_IMAGE_HEADER) + pe.file_size - pe.section_table_offset};
}

Result<std::vector<uint8_t>> MakeTeImage(const pecoff::PeImage &pe, const std::vector<uint8_t> &file,
                                         uint64_t header_address) {
  if (file.size() != pe.file_size) return Failure{"the file is not the one the image was read from"};
  const Result<TeLayout> layout = PlanTeImage(pe);
  if (!layout.ok()) return layout.failure();
  const uint16_t stripped = layout.value().stripped_size;
  if (header_address + sizeof(EFI_TE_IMAGE_HEADER) < stripped) {
    return Failure{"a TE header at " + Hex(header_address) + " would put RVA 0 below address 0"};
  }
  EFI_TE_IMAGE_HEADER header{};
  header.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  header.Machine = pe.machine;
  header.NumberOfSections = uint8_t(pe.sections.size());
  header.Subsystem = uint8_t(pe.subsystem);
  header.StrippedSize = stripped;
  header.AddressOfEntryPoint = pe.entry_rva;
  header.BaseOfCode = pe.base_of_code;
  header.ImageBase = header_address + sizeof(EFI_TE_IMAGE_HEADER) - stripped;
  header.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {pe.relocation_directory.rva,
                                                                  pe.relocation_directory.size};
  header.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG] = {pe.debug_directory.rva,
                                                              pe.debug_directory.size};

  Result<std::vector<uint8_t>> relocated = pecoff::RebaseInPlace(pe, file, header.ImageBase);
  if (!relocated.ok()) return relocated.failure();
  const std::vector<uint8_t> &rebased = relocated.value();
  std::vector<uint8_t> te;
  AppendHeader(te, header);
  te.insert(te.end(), rebased.begin() + stripped, rebased.begin() + ptrdiff_t(file.size()));
  return te;
}

}  // namespace volume
