// How our two modules ship: PlatformMemDataPei as a PEIM file holding a TE rebased for its place in
// flash, PlatformHookDxe as a combined SMM/DXE file holding the .efi as it is, each with the
// dependency expressions its entry point needs, both in one volume for a given flash address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/guid.h"
#include "hostlib/result.h"

namespace volume {

// The files' names: how a firmware build and its dispatchers know our modules. Fixed for good.
inline constexpr EFI_GUID kPlatformMemDataPeiFileGuid = Guid("7836F08B-CDC7-4E4C-94B3-1857C9F49831");
inline constexpr EFI_GUID kPlatformHookDxeFileGuid = Guid("BB662572-4CCA-42F5-B822-BD8231867F11");

inline constexpr uint64_t kDefaultVolumeBase = 0xFFF00000;
inline constexpr uint64_t kDefaultVolumeSize = 0x10000;

struct ModuleImages {
  std::string dxe_name, pei_name;  // the files the images came from, for messages
  std::vector<uint8_t> dxe, pei;   // PlatformHookDxe.efi and PlatformMemDataPei.efi
};

struct PackedModules {
  std::vector<uint8_t> dxe_file;  // PlatformHookDxe.ffs
  std::vector<uint8_t> pei_file;  // PlatformMemDataPei.ffs
  std::vector<uint8_t> volume;    // PlatformModules.fv, which holds both files byte for byte
};

// Refusals name the input they concern: an image's file name, or the volume's base or size.
hostlib::Result<PackedModules> PackModules(const ModuleImages &images, uint64_t base, uint64_t size);

}  // namespace volume
