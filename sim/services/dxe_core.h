// The board's DXE core: the system table with the boot services the modules call (in the table
// layout they were built against), the DXE protocol database, and events with their notifications.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "firmware/guid.h"
#include "sim/core/backend.h"
#include "sim/core/board_data.h"
#include "sim/core/module_runner.h"
#include "sim/core/protocol_database.h"
#include "sim/core/service_registry.h"

namespace sim {

struct Event {
  uint32_t type;
  uint64_t tpl;
  uint64_t notify;  // module code, 0 for none
  uint64_t context;
  std::optional<EFI_GUID> group;
  CpuMode mode;  // the processor mode the notification runs in
};

class DxeCore {
 public:
  DxeCore(PhysicalMemory &memory, BoardData &data, ModuleRunner &runner, ServiceRegistry &services)
      : memory_(memory), data_(data), runner_(runner), services_(services) {}

  // Builds the system table, the boot services and the runtime services table; done once.
  void Build();
  uint64_t system_table() const { return system_table_; }
  uint64_t boot_services() const { return boot_services_; }
  uint64_t runtime_services() const { return runtime_services_; }
  // The parts it was built on, which its services and the tables installed into its database use.
  PhysicalMemory &memory() { return memory_; }
  BoardData &data() { return data_; }
  ServiceRegistry &services() { return services_; }
  // Runs a DXE entry point (image handle, system table) in the copy's mode.
  uint64_t RunEntry(const LoadedModule &module);

  // Installs a protocol as an outside component would: notifications registered for it are due.
  uint64_t InstallProtocol(uint64_t handle, const EFI_GUID &guid, uint64_t interface);
  ProtocolDatabase &protocols() { return protocols_; }
  const ProtocolDatabase &protocols() const { return protocols_; }

  uint64_t CreateEvent(const Event &event);
  const std::map<uint64_t, Event> &Events() const { return events_; }
  void RegisterProtocolNotify(const EFI_GUID &guid, uint64_t event) {
    protocols_.RegisterNotify(guid, event);
  }
  void SignalEvent(uint64_t event);
  void SignalGroup(const EFI_GUID &group);

 private:
  PhysicalMemory &memory_;
  BoardData &data_;
  ModuleRunner &runner_;
  ServiceRegistry &services_;
  uint64_t system_table_ = 0;
  uint64_t boot_services_ = 0;
  uint64_t runtime_services_ = 0;
  ProtocolDatabase protocols_;
  std::map<uint64_t, Event> events_;
};

}  // namespace sim
