// The SMM side of the platform: EFI_SMM_BASE2_PROTOCOL (installed in the DXE protocol database),
// the SMM system table in SMRAM with its pool and its own protocol database, whose notifications
// run in SMM, and the two ready-to-lock points.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "firmware/guid.h"
#include "sim/core/backend.h"
#include "sim/core/module_runner.h"
#include "sim/core/protocol_database.h"
#include "sim/services/dxe_core.h"

namespace sim {

class SmmFoundation {
 public:
  // Its tables lie in the DXE core's memory and their services are bound through its registry;
  // `runner` gives the mode of the caller and runs SMM notifications.
  SmmFoundation(DxeCore &dxe, ModuleRunner &runner) : dxe_(dxe), runner_(runner) {}

  // Builds the system table and installs EFI_SMM_BASE2_PROTOCOL; the board does this once.
  void Install();
  // EFI_SMM_ACCESS2_PROTOCOL in the DXE database, describing the board's SMRAM. Installed after
  // the vault, so that every table and service index built before it keeps its place.
  void InstallAccess();
  uint64_t smst() const { return smst_; }
  uint64_t base2() const { return base2_; }

  // Installs into the SMM protocol database; notifications registered for the GUID are queued to
  // run in SMM.
  uint64_t InstallProtocol(uint64_t handle, const EFI_GUID &guid, uint64_t interface);
  std::optional<uint64_t> LocateProtocol(const EFI_GUID &guid) const { return protocols_.Locate(guid); }
  // `function` is an EFI_SMM_NOTIFY_FN in module code.
  void RegisterNotify(const EFI_GUID &guid, uint64_t function) { protocols_.RegisterNotify(guid, function); }
  const std::vector<ProtocolInstance> &Protocols() const { return protocols_.Protocols(); }
  const std::vector<ProtocolNotify> &Notifies() const { return protocols_.Notifies(); }

  // What its services use: memory, and the mode of the code that called.
  PhysicalMemory &memory() { return dxe_.memory(); }
  CpuMode mode() const { return runner_.mode(); }

 private:
  DxeCore &dxe_;
  ModuleRunner &runner_;
  uint64_t smst_ = 0;
  uint64_t base2_ = 0;
  ProtocolDatabase protocols_;
};

// The DXE SMM ready-to-lock point: EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL in the DXE database.
uint64_t InstallDxeSmmReadyToLock(DxeCore &dxe);
// The SMM ready-to-lock point: EFI_SMM_READY_TO_LOCK_PROTOCOL in the SMM database.
uint64_t InstallSmmReadyToLock(SmmFoundation &smm);

}  // namespace sim
