// The simulated board: one model of the platform shared by every way of running the modules.
// It owns physical memory, the register model and its access log, the boot services with their
// protocol database and events, and the PCD database; the back-end it is given runs module code.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/guid.h"
#include "sim/access_log.h"
#include "sim/backend.h"
#include "sim/external_hook.h"
#include "sim/pci_board.h"
#include "sim/pei_core.h"
#include "sim/physical_memory.h"
#include "sim/register_access.h"
#include "sim/service.h"
#include "sim/smm_foundation.h"
#include "sim/vault.h"

namespace sim {

// A service call as the board saw it, for tests that assert the traffic between module and board.
struct ServiceCall {
  std::string name;
  uint64_t result;
  CpuMode mode;
  std::optional<EFI_GUID> subject;  // the protocol a lookup, install or notification named
};

struct ProtocolInstance {
  uint64_t handle;
  EFI_GUID guid;
  uint64_t interface;
};

struct Event {
  uint32_t type;
  uint64_t tpl;
  uint64_t notify;  // module code, 0 for none
  uint64_t context;
  std::optional<EFI_GUID> group;
  CpuMode mode;  // the processor mode the notification runs in
};

class Board {
 public:
  explicit Board(std::unique_ptr<Backend> backend);
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // The board whose services the thunks reach; there is at most one at a time.
  static Board &Active();

  Backend &backend() { return *backend_; }
  PhysicalMemory &memory() { return memory_; }
  AccessLog &log() { return log_; }
  PciBoard &pci() { return pci_; }

  // Binds a service: the address to put into a table for module code to call.
  template <auto Impl>
  uint64_t Bind(const char *name) {
    auto &entry = Service<Impl>::entry;
    entry.name = name;
    entry.native_address = reinterpret_cast<uint64_t>(&Service<Impl>::Native);
    services_.push_back(&entry);
    return backend_->ServiceAddress(entry, int(services_.size() - 1));
  }
  const ServiceEntry *ServiceAt(int index) const;
  // Runs a service for either back-end: fault injection first, then the service itself.
  uint64_t Invoke(const ServiceEntry &entry, ArgReader &reader);
  const std::vector<ServiceCall> &ServiceCalls() const { return service_calls_; }
  size_t CountCalls(const std::string &name) const;
  // A service that takes a protocol GUID names it here, so the call log can tell lookups apart.
  void NoteSubject(const EFI_GUID &guid) { subject_ = guid; }

  // The next `count` calls of the named service fail with `status` without running.
  void FailService(const std::string &name, uint64_t status, int count = 1);
  // The k-th service call from now (1-based, any service) fails with `status`.
  void FailNthCall(uint64_t k, uint64_t status);
  uint64_t TotalServiceCalls() const { return total_calls_; }

  // Module copies.
  const LoadedModule &Load(ModuleKind kind, CpuMode mode);
  const std::deque<LoadedModule> &Modules() const { return modules_; }
  uint64_t Symbol(const LoadedModule &module, const char *name) { return backend_->Symbol(module, name); }
  // Runs a DXE entry point (image handle, system table) in the copy's mode.
  uint64_t RunDxeEntry(const LoadedModule &module);
  // Calls module code in `mode`; notifications that became due run when the outermost call ends.
  uint64_t CallModule(uint64_t function, const std::vector<uint64_t> &args, CpuMode mode);
  CpuMode mode() const { return mode_; }

  // Boot services state.
  uint64_t system_table() const { return system_table_; }
  uint64_t boot_services() const { return boot_services_; }
  uint64_t runtime_services() const { return runtime_services_; }
  uint64_t NewHandle();
  // Installs a protocol as an outside component would: notifications registered for it are due.
  uint64_t InstallProtocol(uint64_t handle, const EFI_GUID &guid, uint64_t interface);
  // The interface of the n-th installation of a protocol (installation order), the first by default.
  std::optional<uint64_t> LocateProtocol(const EFI_GUID &guid, size_t instance = 0) const;
  // Takes every instance of a protocol out of the database, as if it was never installed.
  void RemoveProtocol(const EFI_GUID &guid);
  const std::vector<ProtocolInstance> &Protocols() const { return protocols_; }
  size_t CountProtocols(const EFI_GUID &guid) const;
  uint64_t CreateEvent(const Event &event);
  const std::map<uint64_t, Event> &Events() const { return events_; }
  void RegisterProtocolNotify(const EFI_GUID &guid, uint64_t event);
  void SignalEvent(uint64_t event);
  void SignalGroup(const EFI_GUID &group);
  // Runs notifications due now (the board also does this after every outermost module call).
  void DispatchPending();
  // Queues a module notification call, run at the next dispatch.
  void QueueCall(uint64_t function, std::vector<uint64_t> args, CpuMode mode);

  // The PCD database.
  void SetPcd(uint64_t token, uint64_t value) { pcd_[token] = value; }
  uint64_t GetPcd(uint64_t token) const;
  bool PcdSet(uint64_t token) const { return pcd_.count(token) != 0; }
  uint64_t pcd_protocol() const { return pcd_protocol_; }

  // Outside components.
  ExternalHook &external_hook() { return external_hook_; }
  RegisterAccess &register_access() { return register_access_; }
  // The SMM foundation and the vault behind EFI_SMM_COMMUNICATION_PROTOCOL, installed at power-on.
  SmmFoundation &smm() { return smm_; }
  Vault &vault() { return vault_; }

  // The PEI core: PEI services, PPI database and PEI pool.
  PeiCore &pei() { return pei_; }

  // Board memory the board itself needs (tables, handles): boot services data pages.
  uint64_t AllocateBoardData(uint64_t size);

 private:
  void BuildBootServices();
  void BuildPcdProtocol();

  std::unique_ptr<Backend> backend_;
  PhysicalMemory memory_;
  AccessLog log_;
  PciBoard pci_{log_};

  std::vector<const ServiceEntry *> services_;
  std::vector<ServiceCall> service_calls_;
  std::map<std::string, std::deque<uint64_t>> failures_;
  std::map<uint64_t, uint64_t> nth_failures_;  // absolute call number -> status
  uint64_t total_calls_ = 0;
  std::optional<EFI_GUID> subject_;

  std::deque<LoadedModule> modules_;  // a deque: the references Load hands out stay valid
  CpuMode mode_ = CpuMode::kNormal;
  int call_depth_ = 0;
  struct PendingCall {
    uint64_t function;
    std::vector<uint64_t> args;
    CpuMode mode;
  };
  std::deque<PendingCall> pending_;

  uint64_t system_table_ = 0;
  uint64_t boot_services_ = 0;
  uint64_t runtime_services_ = 0;
  uint64_t pcd_protocol_ = 0;
  uint64_t board_data_next_ = 0, board_data_end_ = 0;
  std::vector<ProtocolInstance> protocols_;
  std::map<uint64_t, Event> events_;
  std::vector<std::pair<EFI_GUID, uint64_t>> protocol_notifies_;
  std::map<uint64_t, uint64_t> pcd_;
  ExternalHook external_hook_;
  RegisterAccess register_access_;
  SmmFoundation smm_;
  Vault vault_;
  PeiCore pei_{*this};
};

}  // namespace sim
