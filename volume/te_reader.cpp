#include "volume/te_reader.h"

#include <string>

#include "hostlib/byte_reader.h"
#include "hostlib/hex_text.h"
#include "pecoff/pe_format.h"

namespace volume {

using hostlib::Failure;
using hostlib::Hex;
using hostlib::Result;

Result<TeImageView> ReadTeImage(std::span<const uint8_t> bytes) {
  hostlib::ByteReader reader(bytes.data(), bytes.size());
  const std::optional<EFI_TE_IMAGE_HEADER> header = reader.Read<EFI_TE_IMAGE_HEADER>();
  if (!header)
    return Failure{"TE image of " + std::to_string(bytes.size()) + " bytes is shorter than its header"};
  if (header->Signature != EFI_TE_IMAGE_HEADER_SIGNATURE) return Failure{"TE image without its VZ signature"};
  // A PE file offset f lies at f + this within the TE image.
  const int64_t shift = int64_t(sizeof(EFI_TE_IMAGE_HEADER)) - header->StrippedSize;
  bool entry_in_code = false;
  for (unsigned i = 0; i < header->NumberOfSections; ++i) {
    const std::optional<pecoff::SectionHeader> section = reader.Read<pecoff::SectionHeader>();
    if (!section) return Failure{"TE image's section table runs past its end"};
    const int64_t start = int64_t(section->PointerToRawData) + shift;
    if (section->SizeOfRawData != 0 &&
        (start < int64_t(sizeof(EFI_TE_IMAGE_HEADER)) || uint64_t(start) > bytes.size() ||
         section->SizeOfRawData > bytes.size() - uint64_t(start))) {
      return Failure{"TE image's section " + std::to_string(i) + " at file offset " +
                     Hex(section->PointerToRawData) + " lies outside the image"};
    }
    entry_in_code |= (section->Characteristics & pecoff::kSectionExecute) != 0 &&
                     header->AddressOfEntryPoint >= section->VirtualAddress &&
                     header->AddressOfEntryPoint - section->VirtualAddress < section->SizeOfRawData;
  }
  if (!entry_in_code)
    return Failure{"TE image's entry point " + Hex(header->AddressOfEntryPoint) + " lies in no code"};
  return TeImageView{*header, bytes};
}

}  // namespace volume
