#include "sim/services/dxe_core.h"

#include "firmware/boot_services.h"
#include "firmware/status.h"
#include "sim/core/service_table.h"

namespace sim {

namespace {

EFI_GUID ReadGuid(DxeCore &dxe, Addr address) {
  const EFI_GUID guid = dxe.memory().Read<EFI_GUID>(Raw(address));
  dxe.services().NoteSubject(guid);
  return guid;
}

uint64_t BsAllocatePages(DxeCore &dxe, uint32_t type, uint32_t memory_type, uint64_t pages, Addr memory) {
  if (Raw(memory) == 0) return EFI_INVALID_PARAMETER;
  uint64_t max_address = 0xFFFFFFFF;
  if (type == AllocateMaxAddress) {
    max_address = dxe.memory().Read<uint64_t>(Raw(memory));
  } else if (type != AllocateAnyPages) {
    return EFI_UNSUPPORTED;
  }
  const uint64_t base = dxe.memory().AllocatePages(pages, EFI_MEMORY_TYPE(memory_type), max_address);
  if (base == 0) return EFI_OUT_OF_RESOURCES;
  dxe.memory().Write<uint64_t>(Raw(memory), base);
  return EFI_SUCCESS;
}

uint64_t BsFreePages(DxeCore &dxe, uint64_t memory, uint64_t pages) {
  return dxe.memory().FreePages(memory, pages) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

uint64_t BsCreateEvent(DxeCore &dxe, uint32_t type, uint64_t tpl, Addr notify, Addr context, Addr event) {
  if (Raw(event) == 0) return EFI_INVALID_PARAMETER;
  const uint64_t handle =
      dxe.CreateEvent({type, tpl, Raw(notify), Raw(context), std::nullopt, CpuMode::kNormal});
  dxe.memory().Write<uint64_t>(Raw(event), handle);
  return EFI_SUCCESS;
}

uint64_t BsCreateEventEx(DxeCore &dxe, uint32_t type, uint64_t tpl, Addr notify, Addr context, Addr group,
                         Addr event) {
  if (Raw(event) == 0) return EFI_INVALID_PARAMETER;
  std::optional<EFI_GUID> group_guid;
  if (Raw(group) != 0) group_guid = ReadGuid(dxe, group);
  const uint64_t handle =
      dxe.CreateEvent({type, tpl, Raw(notify), Raw(context), group_guid, CpuMode::kNormal});
  dxe.memory().Write<uint64_t>(Raw(event), handle);
  return EFI_SUCCESS;
}

uint64_t BsSignalEvent(DxeCore &dxe, Addr event) {
  if (dxe.Events().count(Raw(event)) == 0) return EFI_INVALID_PARAMETER;
  dxe.SignalEvent(Raw(event));
  return EFI_SUCCESS;
}

uint64_t BsInstallProtocolInterface(DxeCore &dxe, Addr handle, Addr protocol, uint32_t interface_type,
                                    Addr interface) {
  if (Raw(handle) == 0 || Raw(protocol) == 0 || interface_type != EFI_NATIVE_INTERFACE)
    return EFI_INVALID_PARAMETER;
  const uint64_t installed =
      dxe.InstallProtocol(dxe.memory().Read<uint64_t>(Raw(handle)), ReadGuid(dxe, protocol), Raw(interface));
  dxe.memory().Write<uint64_t>(Raw(handle), installed);
  return EFI_SUCCESS;
}

uint64_t BsRegisterProtocolNotify(DxeCore &dxe, Addr protocol, Addr event, Addr registration) {
  if (Raw(protocol) == 0 || Raw(registration) == 0 || dxe.Events().count(Raw(event)) == 0)
    return EFI_INVALID_PARAMETER;
  dxe.RegisterProtocolNotify(ReadGuid(dxe, protocol), Raw(event));
  dxe.memory().Write<uint64_t>(Raw(registration), Raw(event));  // any value the caller can hand back
  return EFI_SUCCESS;
}

uint64_t BsLocateProtocol(DxeCore &dxe, Addr protocol, Addr, Addr interface) {
  if (Raw(protocol) == 0 || Raw(interface) == 0) return EFI_INVALID_PARAMETER;
  const auto found = dxe.protocols().Locate(ReadGuid(dxe, protocol));
  dxe.memory().Write<uint64_t>(Raw(interface), found.value_or(0));
  return found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace

void DxeCore::Build() {
  boot_services_ = data_.Allocate(sizeof(EFI_BOOT_SERVICES));
  runtime_services_ = data_.Allocate(sizeof(EFI_RUNTIME_SERVICES));
  system_table_ = data_.Allocate(sizeof(EFI_SYSTEM_TABLE));

  ServiceTable(services_, memory_, boot_services_, *this)
      .Unsupported<"Unsupported">(sizeof(EFI_TABLE_HEADER), sizeof(EFI_BOOT_SERVICES))
      .Bind<&BsAllocatePages>(offsetof(EFI_BOOT_SERVICES, AllocatePages), "AllocatePages")
      .Bind<&BsFreePages>(offsetof(EFI_BOOT_SERVICES, FreePages), "FreePages")
      .Bind<&BsCreateEvent>(offsetof(EFI_BOOT_SERVICES, CreateEvent), "CreateEvent")
      .Bind<&BsSignalEvent>(offsetof(EFI_BOOT_SERVICES, SignalEvent), "SignalEvent")
      .Bind<&BsInstallProtocolInterface>(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface),
                                         "InstallProtocolInterface")
      .Bind<&BsRegisterProtocolNotify>(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify),
                                       "RegisterProtocolNotify")
      .Bind<&BsLocateProtocol>(offsetof(EFI_BOOT_SERVICES, LocateProtocol), "LocateProtocol")
      .Bind<&BsCreateEventEx>(offsetof(EFI_BOOT_SERVICES, CreateEventEx), "CreateEventEx");

  auto *bs = reinterpret_cast<EFI_BOOT_SERVICES *>(memory_.Bytes(boot_services_, sizeof(EFI_BOOT_SERVICES)));
  bs->Hdr.Signature = 0x56524553544f4f42ull;  // "BOOTSERV"
  bs->Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  auto *st = reinterpret_cast<EFI_SYSTEM_TABLE *>(memory_.Bytes(system_table_, sizeof(EFI_SYSTEM_TABLE)));
  st->Hdr.Signature = 0x5453595320494249ull;  // "IBI SYST"
  st->Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  st->BootServices = bs;
  st->RuntimeServices = reinterpret_cast<EFI_RUNTIME_SERVICES *>(runtime_services_);
}

uint64_t DxeCore::RunEntry(const LoadedModule &module) {
  return runner_.Call(module.entry, {module.image_handle, system_table_}, module.mode);
}

// The interface is in the database before its events are signalled, so a notification can locate
// it. All events are queued before any is dispatched. Handle 0 is replaced by a new one, which is
// returned.
uint64_t DxeCore::InstallProtocol(uint64_t handle, const EFI_GUID &guid, uint64_t interface) {
  if (handle == 0) handle = data_.NewHandle();
  for (uint64_t event : protocols_.Install(handle, guid, interface)) SignalEvent(event);
  runner_.DispatchPending();
  return handle;
}

// The address of a small allocation serves as the handle and as the key into events_; the event's
// data is kept in the map, not in those bytes.
uint64_t DxeCore::CreateEvent(const Event &event) {
  const uint64_t handle = data_.Allocate(16);
  events_[handle] = event;
  return handle;
}

void DxeCore::SignalEvent(uint64_t event) {
  auto it = events_.find(event);
  if (it == events_.end() || it->second.notify == 0) return;
  // The notification receives the event and its context, and runs in the mode recorded when the
  // event was created.
  runner_.Queue(it->second.notify, {event, it->second.context}, it->second.mode);
}

// Dispatching waits until the loop is done, so a notification that creates events does not change
// events_ while it is being walked.
void DxeCore::SignalGroup(const EFI_GUID &group) {
  for (const auto &[handle, event] : events_) {
    if (event.group && GuidEquals(*event.group, group)) SignalEvent(handle);
  }
  runner_.DispatchPending();
}

}  // namespace sim
