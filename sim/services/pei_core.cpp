#include "sim/services/pei_core.h"

#include <cstring>

#include "firmware/pei_services.h"
#include "firmware/status.h"

namespace sim {

namespace {

// A list without a terminator in this many descriptors is refused rather than walked forever.
constexpr int kMaxDescriptorsPerList = 64;
constexpr uint64_t kNotifyTypes =
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;

}  // namespace

uint64_t PeiCore::services_pointer() {
  // Build sets both the table and the pointer to it, so whichever accessor runs first prepares
  // both.
  if (pointer_ == 0) Build();
  return pointer_;
}

uint64_t PeiCore::services_table() {
  if (table_ == 0) Build();
  return table_;
}

// At width 4 the error bit moves from bit 63 to bit 31: 0x8000000000000002 becomes 0x80000002,
// while a success code keeps its low 31 bits.
uint64_t PeiCore::Status(uint64_t status) const {
  if (pointer_size() == 8) return status;
  const uint64_t error = IsError(status) ? 0x80000000u : 0;
  return error | (status & 0x7FFFFFFFu);
}

uint64_t PeiCore::RunEntry(const LoadedModule &module) {
  return runner_.Call(module.entry, {module.image_handle, services_pointer()}, module.mode);
}

std::vector<PeiCore::Descriptor> PeiCore::ReadList(uint64_t descriptors, uint64_t required_flags) {
  std::vector<Descriptor> list;
  if (descriptors == 0) return list;
  PhysicalMemory &memory = memory_;
  const int width = pointer_size();
  for (int i = 0; i < kMaxDescriptorsPerList; ++i) {
    const uint64_t address = descriptors + uint64_t(i) * 3 * uint64_t(width);
    Descriptor d{address, memory.ReadPointer(address, width), memory.ReadPointer(address + width, width),
                 memory.ReadPointer(address + 2 * width, width)};
    if ((d.flags & required_flags) == 0 || d.guid == 0) return {};
    list.push_back(d);
    if (d.flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) return list;
  }
  return {};
}

void PeiCore::QueueNotify(const PeiNotification &notification, uint64_t ppi) {
  if ((notification.flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) == 0) return;
  runner_.Queue(notification.notify, {services_pointer(), notification.descriptor, ppi}, CpuMode::kNormal);
}

uint64_t PeiCore::InstallPpiList(uint64_t descriptors) {
  const std::vector<Descriptor> list = ReadList(descriptors, EFI_PEI_PPI_DESCRIPTOR_PPI);
  if (list.empty()) return Status(EFI_INVALID_PARAMETER);
  for (const Descriptor &d : list) {
    const PpiInstance instance{d.address, d.flags, memory_.Read<EFI_GUID>(d.guid), d.third};
    ppis_.push_back(instance);
    for (const PeiNotification &notification : notifications_) {
      if (GuidEquals(notification.guid, instance.guid)) QueueNotify(notification, instance.ppi);
    }
  }
  runner_.DispatchPending();
  return Status(EFI_SUCCESS);
}

uint64_t PeiCore::NotifyPpiList(uint64_t descriptors) {
  const std::vector<Descriptor> list = ReadList(descriptors, kNotifyTypes);
  if (list.empty()) return Status(EFI_INVALID_PARAMETER);
  for (const Descriptor &d : list) {
    const PeiNotification notification{d.address, d.flags, memory_.Read<EFI_GUID>(d.guid), d.third};
    notifications_.push_back(notification);
    // A PPI that is already there is announced at once, as the PEI core does.
    for (const PpiInstance &instance : ppis_) {
      if (GuidEquals(instance.guid, notification.guid)) QueueNotify(notification, instance.ppi);
    }
  }
  runner_.DispatchPending();
  return Status(EFI_SUCCESS);
}

uint64_t PeiCore::InstallOutsidePpi(const EFI_GUID &guid, uint64_t ppi) {
  const int width = pointer_size();
  const uint64_t guid_copy = data_.Allocate(sizeof(EFI_GUID));
  memory_.Write(guid_copy, guid);
  const uint64_t descriptor = data_.Allocate(3 * uint64_t(width));
  memory_.WritePointer(descriptor, EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, width);
  memory_.WritePointer(descriptor + width, guid_copy, width);
  memory_.WritePointer(descriptor + 2 * width, ppi, width);
  return InstallPpiList(descriptor);
}

// With duplicates the earliest installed wins.
std::optional<uint64_t> PeiCore::LocatePpi(const EFI_GUID &guid) const {
  for (const PpiInstance &instance : ppis_) {
    if (GuidEquals(instance.guid, guid)) return instance.ppi;
  }
  return std::nullopt;
}

uint64_t PeiCore::AllocatePool(uint64_t size) {
  if (pool_next_ == 0) {
    pool_next_ = memory_.AllocatePages(kPeiPoolSize / kPageSize, EfiBootServicesData);
    pool_end_ = pool_next_ + kPeiPoolSize;
  }
  const uint64_t rounded = (size + 7) & ~uint64_t(7);
  if (pool_next_ == 0 || rounded > pool_end_ - pool_next_) return 0;
  const uint64_t address = pool_next_;
  pool_next_ += rounded;
  if (size != 0) std::memset(memory_.Bytes(address, size), kPeiPoolFill, size);
  pool_allocations_.push_back({address, size});
  return address;
}

}  // namespace sim
