#include "sim/services/pei_dispatcher.h"

#include "firmware/ffs_file.h"
#include "hostlib/hex_text.h"
#include "volume/te_reader.h"

namespace sim {

using hostlib::Failure;
using hostlib::Hex;
using hostlib::Result;

namespace {

// Where the file's TE image lies in flash, checked for running there.
Result<VolumeImage> InPlaceImage(const volume::VolumeFile &file, uint64_t volume_base) {
  const volume::VolumeSection *section = file.FindSection(EFI_SECTION_TE);
  if (section == nullptr)
    return Failure(FileName(file) + ": no TE section, and a PEIM runs in place from one");
  const Result<volume::TeImageView> te = volume::ReadTeImage(section->body);
  if (!te.ok()) return Failure(FileName(file) + ": " + te.error());
  const uint64_t header_address = volume_base + section->body_offset;
  const uint64_t rva_zero = volume::TeRvaZeroAddress(header_address, te->header);
  // Nothing relocates the image, so with any other base its absolute addresses would point
  // elsewhere.
  if (te->header.ImageBase != rva_zero) {
    return Failure(FileName(file) + ": its TE image is rebased for ImageBase " + Hex(te->header.ImageBase) +
                   ", but where it lies in flash (header at " + Hex(header_address) + ") it runs only with " +
                   Hex(rva_zero) + "; rebase it for this place");
  }
  return VolumeImage{VolumeImage::Format::kTe, section->body, header_address};
}

}  // namespace

Result<Dispatch> DispatchPeims(const BootParts &parts, uint64_t volume_base) {
  Result<volume::Volume> read = ReadFlashVolume(parts.flash, volume_base);
  if (!read.ok()) return read.failure();
  std::vector<const volume::VolumeFile *> pending = read->FilesOfType(EFI_FV_FILETYPE_PEIM);
  const volume::GuidPresent installed = [&](const EFI_GUID &guid) {
    return parts.pei.LocatePpi(guid).has_value();
  };
  Dispatch dispatch;
  for (bool started = true; started;) {
    started = false;
    std::vector<std::string> waiting;
    for (auto file = pending.begin(); file != pending.end(); ++file) {
      const Result<bool> met = EvaluateFileDepex(**file, EFI_SECTION_PEI_DEPEX, installed);
      if (!met.ok()) return met.failure();
      if (!*met) {
        waiting.push_back(FileName(**file));
        continue;
      }
      const Result<ModuleKind> kind = ModuleOfFile(**file);
      if (!kind.ok()) return kind.failure();
      const Result<VolumeImage> image = InPlaceImage(**file, volume_base);
      if (!image.ok()) return image.failure();
      const LoadedModule &module = parts.runner.LoadFromVolume(*kind, CpuMode::kNormal, *image);
      const uint64_t status = parts.pei.RunEntry(module);
      dispatch.started.push_back({FileName(**file), CpuMode::kNormal, &module, status, waiting});
      pending.erase(file);
      started = true;
      break;
    }
  }
  for (const volume::VolumeFile *file : pending) dispatch.never_started.push_back(FileName(*file));
  return dispatch;
}

}  // namespace sim
