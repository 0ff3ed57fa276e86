#include "volume/type_names.h"

#include <cstdio>

#include "firmware/ffs_file.h"
#include "hostlib/hex_text.h"

namespace volume {

namespace {

std::string Unknown(uint8_t type) { return hostlib::Hex(type, 2); }

}  // namespace

std::string FileTypeName(uint8_t type) {
  switch (type) {
    case EFI_FV_FILETYPE_RAW:
      return "RAW";
    case EFI_FV_FILETYPE_FREEFORM:
      return "FREEFORM";
    case EFI_FV_FILETYPE_PEI_CORE:
      return "PEI_CORE";
    case EFI_FV_FILETYPE_DXE_CORE:
      return "DXE_CORE";
    case EFI_FV_FILETYPE_PEIM:
      return "PEIM";
    case EFI_FV_FILETYPE_DRIVER:
      return "DRIVER";
    case EFI_FV_FILETYPE_APPLICATION:
      return "APPLICATION";
    case EFI_FV_FILETYPE_SMM:
      return "SMM";
    case EFI_FV_FILETYPE_COMBINED_SMM_DXE:
      return "COMBINED_SMM_DXE";
    case EFI_FV_FILETYPE_FFS_PAD:
      return "FFS_PAD";
    default:
      return Unknown(type);
  }
}

// Section codes are numbered apart from file codes, and both functions can return RAW, so the text
// alone does not tell which kind was meant.
std::string SectionTypeName(uint8_t type) {
  switch (type) {
    case EFI_SECTION_COMPRESSION:
      return "COMPRESSION";
    case EFI_SECTION_GUID_DEFINED:
      return "GUID_DEFINED";
    case EFI_SECTION_DISPOSABLE:
      return "DISPOSABLE";
    case EFI_SECTION_PE32:
      return "PE32";
    case EFI_SECTION_PIC:
      return "PIC";
    case EFI_SECTION_TE:
      return "TE";
    case EFI_SECTION_DXE_DEPEX:
      return "DXE_DEPEX";
    case EFI_SECTION_VERSION:
      return "VERSION";
    case EFI_SECTION_USER_INTERFACE:
      return "USER_INTERFACE";
    case EFI_SECTION_COMPATIBILITY16:
      return "COMPATIBILITY16";
    case EFI_SECTION_FIRMWARE_VOLUME_IMAGE:
      return "FIRMWARE_VOLUME_IMAGE";
    case EFI_SECTION_FREEFORM_SUBTYPE_GUID:
      return "FREEFORM_SUBTYPE_GUID";
    case EFI_SECTION_RAW:
      return "RAW";
    case EFI_SECTION_PEI_DEPEX:
      return "PEI_DEPEX";
    case EFI_SECTION_SMM_DEPEX:
      return "SMM_DEPEX";
    default:
      return Unknown(type);
  }
}

}  // namespace volume
