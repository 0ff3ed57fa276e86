#include "sim/services/driver_dispatcher.h"

#include "firmware/ffs_file.h"
#include "hostlib/guid_text.h"

namespace sim {

using hostlib::Failure;
using hostlib::GuidText;
using hostlib::Result;

namespace {

struct DriverKind {
  uint8_t file_type;
  bool dxe, smm;
};
// Which dispatchers take each file type. A type without a row gives no entries.
constexpr DriverKind kDriverKinds[] = {
    {EFI_FV_FILETYPE_DRIVER, true, false},
    {EFI_FV_FILETYPE_SMM, false, true},
    {EFI_FV_FILETYPE_COMBINED_SMM_DXE, true, true},
};

// The suffix tells apart the two entries that one combined file produces.
std::string EntryName(const volume::VolumeFile &file, CpuMode mode) {
  return FileName(file) + (mode == CpuMode::kSmm ? " (SMM)" : " (DXE)");
}

const volume::VolumeFile *FindFile(const volume::Volume &volume, const EFI_GUID &name) {
  for (const volume::VolumeFile &file : volume.files) {
    if (GuidEquals(file.name, name)) return &file;
  }
  return nullptr;
}

class Dispatcher {
 public:
  Dispatcher(const BootParts &parts, uint64_t volume_base, const volume::Volume &volume)
      : parts_(parts), volume_base_(volume_base), volume_(volume) {}

  Result<bool> Ready(const DriverEntry &entry) {
    if (entry.component) return true;
    const volume::VolumeFile *file = FindFile(volume_, entry.file);
    if (file == nullptr) return Failure(entry.name + ": no file " + GuidText(entry.file) + " in the volume");
    if (entry.mode == CpuMode::kNormal) {
      return EvaluateFileDepex(*file, EFI_SECTION_DXE_DEPEX, [&](const EFI_GUID &guid) {
        return parts_.dxe.protocols().Locate(guid).has_value();
      });
    }
    return EvaluateFileDepex(*file, EFI_SECTION_SMM_DEPEX, [&](const EFI_GUID &guid) {
      return parts_.smm.LocateProtocol(guid).has_value() || parts_.dxe.protocols().Locate(guid).has_value();
    });
  }

  Result<DispatchedModule> Start(const DriverEntry &entry) {
    if (entry.component) {
      entry.component();
      return DispatchedModule{entry.name, entry.mode, nullptr, 0, {}};
    }
    const volume::VolumeFile &file = *FindFile(volume_, entry.file);
    const Result<ModuleKind> kind = ModuleOfFile(file);
    if (!kind.ok()) return kind.failure();
    const volume::VolumeSection *pe32 = file.FindSection(EFI_SECTION_PE32);
    if (pe32 == nullptr) return Failure(entry.name + ": no PE32 section");
    const VolumeImage image{VolumeImage::Format::kPe32, pe32->body, volume_base_ + pe32->body_offset};
    const LoadedModule &module = parts_.runner.LoadFromVolume(*kind, entry.mode, image);
    return DispatchedModule{entry.name, entry.mode, &module, parts_.dxe.RunEntry(module), {}};
  }

 private:
  const BootParts &parts_;
  uint64_t volume_base_;
  const volume::Volume &volume_;
};

}  // namespace

Result<std::vector<DriverEntry>> VolumeDrivers(const Flash &flash, uint64_t volume_base) {
  Result<volume::Volume> read = ReadFlashVolume(flash, volume_base);
  if (!read.ok()) return read.failure();
  std::vector<DriverEntry> entries;
  for (const volume::VolumeFile &file : read->files) {
    for (const DriverKind &kind : kDriverKinds) {
      if (file.type != kind.file_type) continue;
      if (kind.dxe) entries.push_back({EntryName(file, CpuMode::kNormal), file.name, CpuMode::kNormal, {}});
      if (kind.smm) entries.push_back({EntryName(file, CpuMode::kSmm), file.name, CpuMode::kSmm, {}});
    }
  }
  return entries;
}

Result<Dispatch> DispatchDrivers(const BootParts &parts, uint64_t volume_base,
                                 const std::vector<DriverEntry> &entries) {
  Result<volume::Volume> read = ReadFlashVolume(parts.flash, volume_base);
  if (!read.ok()) return read.failure();
  Dispatcher dispatcher(parts, volume_base, *read);
  std::vector<const DriverEntry *> pending;
  for (const DriverEntry &entry : entries) pending.push_back(&entry);
  Dispatch dispatch;
  for (bool started = true; started;) {
    started = false;
    std::vector<std::string> waiting;
    for (auto entry = pending.begin(); entry != pending.end(); ++entry) {
      const Result<bool> ready = dispatcher.Ready(**entry);
      if (!ready.ok()) return ready.failure();
      if (!*ready) {
        waiting.push_back((*entry)->name);
        continue;
      }
      Result<DispatchedModule> module = dispatcher.Start(**entry);
      if (!module.ok()) return module.failure();
      module->waiting = waiting;
      dispatch.started.push_back(std::move(*module));
      pending.erase(entry);
      started = true;
      break;
    }
  }
  for (const DriverEntry *entry : pending) dispatch.never_started.push_back(entry->name);
  return dispatch;
}

Result<Dispatch> DispatchVolumeDrivers(const BootParts &parts, uint64_t volume_base) {
  const Result<std::vector<DriverEntry>> entries = VolumeDrivers(parts.flash, volume_base);
  if (!entries.ok()) return entries.failure();
  return DispatchDrivers(parts, volume_base, *entries);
}

}  // namespace sim
