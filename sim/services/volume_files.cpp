#include "sim/services/volume_files.h"

#include "firmware/ffs_file.h"
#include "hostlib/file_bytes.h"
#include "hostlib/guid_text.h"
#include "hostlib/hex_text.h"
#include "volume/module_package.h"
#include "volume/type_names.h"
#include "volume/user_interface.h"

namespace sim {

using hostlib::Failure;
using hostlib::GuidText;
using hostlib::Hex;
using hostlib::ReadFileBytes;
using hostlib::Result;

Result<const Flash::Part *> MapVolumeFile(Flash &flash, const std::string &path, uint64_t base) {
  Result<std::vector<uint8_t>> bytes = ReadFileBytes(path);
  if (!bytes.ok()) return bytes.failure();
  Result<const Flash::Part *> part = flash.Map(base, std::move(*bytes));
  if (!part.ok()) return Failure(path + ": " + part.error());
  return part;
}

Result<volume::Volume> ReadFlashVolume(const Flash &flash, uint64_t base) {
  const Flash::Part *part = flash.PartAt(base);
  if (part == nullptr) return Failure("no flash is mapped at " + Hex(base));
  const std::span<const uint8_t> bytes(part->bytes);
  Result<volume::Volume> read = volume::ReadVolume(bytes.subspan(base - part->base));
  if (!read.ok()) return Failure("the volume at " + Hex(base) + ": " + read.error());
  return read;
}

std::string FileName(const volume::VolumeFile &file) {
  if (const volume::VolumeSection *ui = file.FindSection(EFI_SECTION_USER_INTERFACE)) {
    const Result<std::u16string> name = volume::DecodeUserInterface(ui->body);
    // The names of our files are ASCII; a character beyond it is shown as '?'.
    if (name.ok()) {
      std::string text;
      for (char16_t c : *name) text += c < 0x80 ? char(c) : '?';
      return text;
    }
  }
  // Reached also when the section is there but its text does not decode.
  return GuidText(file.name);
}

Result<ModuleKind> ModuleOfFile(const volume::VolumeFile &file) {
  if (GuidEquals(file.name, volume::kPlatformHookDxeFileGuid)) return ModuleKind::kPlatformHookDxe;
  if (GuidEquals(file.name, volume::kPlatformMemDataPeiFileGuid)) return ModuleKind::kPlatformMemDataPei;
  return Failure(FileName(file) + ": the board runs no module of that name");
}

Result<bool> EvaluateFileDepex(const volume::VolumeFile &file, uint8_t section_type,
                               const volume::GuidPresent &present) {
  const volume::VolumeSection *section = file.FindSection(section_type);
  if (section == nullptr) {
    return Failure(FileName(file) + ": no " + volume::SectionTypeName(section_type) +
                   " section, so nothing says when it may start");
  }
  // An unmet depex is a successful result holding false; a Failure means the expression could not
  // be evaluated.
  Result<bool> met = volume::EvaluateDepex(section->body, present);
  if (!met.ok())
    return Failure(FileName(file) + ": " + volume::SectionTypeName(section_type) + ": " + met.error());
  return met;
}

}  // namespace sim
