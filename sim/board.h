// The simulated board: the composition root that builds the board's parts from its description
// (BoardDescription) and wires them together, each part given the parts it uses. It owns physical
// memory, the register model and its access log, the services module code calls (the DXE core,
// the SMM foundation, the PEI core, the PCD database) and the outside components; the back-end it
// is given runs module code. It holds no service logic of its own: what it offers beyond its
// parts' accessors are shorthands for what tests and tools reach most.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/guid.h"
#include "sim/board_description.h"
#include "sim/components/external_hook.h"
#include "sim/components/pci_board.h"
#include "sim/components/register_access.h"
#include "sim/components/vault.h"
#include "sim/core/access_log.h"
#include "sim/core/backend.h"
#include "sim/core/board_data.h"
#include "sim/core/flash.h"
#include "sim/core/module_runner.h"
#include "sim/core/physical_memory.h"
#include "sim/core/service.h"
#include "sim/core/service_registry.h"
#include "sim/services/dxe_core.h"
#include "sim/services/pcd_database.h"
#include "sim/services/pei_core.h"
#include "sim/services/smm_foundation.h"
#include "sim/services/volume_files.h"

namespace sim {

class Board {
 public:
  explicit Board(std::unique_ptr<Backend> backend, BoardDescription description = {});
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // The board whose services the thunks reach; there is at most one at a time.
  static Board &Active();

  // What the board was built from.
  const BoardDescription &description() const { return description_; }

  // The parts.
  Backend &backend() { return *backend_; }
  PhysicalMemory &memory() { return memory_; }
  // Flash below 4 GiB, read and execute only: the firmware volume the dispatchers walk.
  Flash &flash() { return flash_; }
  AccessLog &log() { return log_; }
  PciBoard &pci() { return pci_; }
  BoardData &board_data() { return board_data_; }
  ServiceRegistry &services() { return services_; }
  ModuleRunner &runner() { return runner_; }
  DxeCore &dxe() { return dxe_; }
  PcdDatabase &pcd() { return pcd_; }
  // The SMM foundation and the vault behind EFI_SMM_COMMUNICATION_PROTOCOL, installed at power-on.
  SmmFoundation &smm() { return smm_; }
  Vault &vault() { return vault_; }
  // The PEI core: PEI services, PPI database and PEI pool.
  PeiCore &pei() { return pei_; }
  // Outside components a test installs.
  ExternalHook &external_hook() { return external_hook_; }
  RegisterAccess &register_access() { return register_access_; }
  // What the dispatchers use.
  BootParts boot_parts() { return {flash_, runner_, pei_, dxe_, smm_}; }

  // Shorthands: services and the call log.
  const ServiceEntry *ServiceAt(int index) const { return services_.At(index); }
  uint64_t Invoke(const ServiceEntry &entry, ArgReader &reader) {
    return services_.Invoke(entry, reader, runner_.mode());
  }
  const std::vector<ServiceCall> &ServiceCalls() const { return services_.Calls(); }
  size_t CountCalls(const std::string &name) const { return services_.CountCalls(name); }
  void FailService(const std::string &name, uint64_t status, int count = 1) {
    services_.FailService(name, status, count);
  }
  void FailNthCall(uint64_t k, uint64_t status) { services_.FailNthCall(k, status); }
  uint64_t TotalServiceCalls() const { return services_.TotalCalls(); }

  // Shorthands: module copies and calls into them.
  const LoadedModule &Load(ModuleKind kind, CpuMode mode) { return runner_.Load(kind, mode); }
  const LoadedModule &LoadFromVolume(ModuleKind kind, CpuMode mode, const VolumeImage &image) {
    return runner_.LoadFromVolume(kind, mode, image);
  }
  const std::deque<LoadedModule> &Modules() const { return runner_.Modules(); }
  uint64_t Symbol(const LoadedModule &module, const char *name) { return runner_.Symbol(module, name); }
  uint64_t RunDxeEntry(const LoadedModule &module) { return dxe_.RunEntry(module); }
  uint64_t CallModule(uint64_t function, const std::vector<uint64_t> &args, CpuMode mode) {
    return runner_.Call(function, args, mode);
  }
  CpuMode mode() const { return runner_.mode(); }

  // Shorthands: the DXE core.
  uint64_t system_table() const { return dxe_.system_table(); }
  uint64_t boot_services() const { return dxe_.boot_services(); }
  uint64_t runtime_services() const { return dxe_.runtime_services(); }
  uint64_t InstallProtocol(uint64_t handle, const EFI_GUID &guid, uint64_t interface) {
    return dxe_.InstallProtocol(handle, guid, interface);
  }
  std::optional<uint64_t> LocateProtocol(const EFI_GUID &guid, size_t instance = 0) const {
    return dxe_.protocols().Locate(guid, instance);
  }
  void RemoveProtocol(const EFI_GUID &guid) { dxe_.protocols().Remove(guid); }
  size_t CountProtocols(const EFI_GUID &guid) const { return dxe_.protocols().Count(guid); }
  const std::map<uint64_t, Event> &Events() const { return dxe_.Events(); }
  void SignalGroup(const EFI_GUID &group) { dxe_.SignalGroup(group); }

  // Shorthands: the PCD database.
  void SetPcd(uint64_t token, uint64_t value) { pcd_.Set(token, value); }
  uint64_t GetPcd(uint64_t token) const { return pcd_.Get(token); }
  bool PcdSet(uint64_t token) const { return pcd_.IsSet(token); }
  uint64_t pcd_protocol() const { return pcd_.protocol(); }

  // Shorthands: board memory the board itself needs (tables, handles).
  uint64_t AllocateBoardData(uint64_t size) { return board_data_.Allocate(size); }
  uint64_t NewHandle() { return board_data_.NewHandle(); }

 private:
  const BoardDescription description_;
  std::unique_ptr<Backend> backend_;
  PhysicalMemory memory_;
  AccessLog log_;
  PciBoard pci_{log_};
  BoardData board_data_{memory_};
  Flash flash_{memory_};
  ServiceRegistry services_{*backend_, log_};
  ModuleRunner runner_{*this, *backend_, board_data_, memory_};
  DxeCore dxe_{memory_, board_data_, runner_, services_};
  PcdDatabase pcd_;
  ExternalHook external_hook_{dxe_};
  RegisterAccess register_access_{dxe_, memory_, pci_};
  SmmFoundation smm_{dxe_, runner_};
  Vault vault_{dxe_, memory_, runner_, smm_};
  PeiCore pei_{memory_, board_data_, runner_, services_, backend_->PeiPointerSize()};
};

// Outside components and the two ready-to-lock points, installed on the board's parts: the
// forms tests and tools use once the board runs.
uint64_t InstallExternalHook(Board &board, uint64_t status);
uint64_t InstallRegisterAccess(Board &board, std::vector<RegisterMapping> map = DefaultRegisterMap());
uint64_t InstallDxeSmmReadyToLock(Board &board);
uint64_t InstallSmmReadyToLock(Board &board);

}  // namespace sim
