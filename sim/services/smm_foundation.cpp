#include "sim/services/smm_foundation.h"

#include "firmware/smm_access.h"
#include "firmware/smm_services.h"
#include "sim/core/service_table.h"
#include "sim/formats/guids.h"

namespace sim {

namespace {

// TRUE exactly when the caller runs in SMM: the board knows the mode of the code it runs.
uint64_t InSmm(SmmFoundation &smm, Addr, Addr in_smram) {
  if (Raw(in_smram) == 0) return EFI_INVALID_PARAMETER;
  smm.memory().Write<uint8_t>(Raw(in_smram), smm.mode() == CpuMode::kSmm ? 1 : 0);
  return EFI_SUCCESS;
}

uint64_t GetSmstLocation(SmmFoundation &smm, Addr, Addr smst) {
  if (Raw(smst) == 0) return EFI_INVALID_PARAMETER;
  if (smm.mode() != CpuMode::kSmm) return EFI_UNSUPPORTED;
  smm.memory().Write<uint64_t>(Raw(smst), smm.smst());
  return EFI_SUCCESS;
}

uint64_t SmmAllocatePool(SmmFoundation &smm, uint32_t, uint64_t size, Addr buffer) {
  if (Raw(buffer) == 0) return EFI_INVALID_PARAMETER;
  const uint64_t address = smm.memory().AllocateSmramPool(size);
  if (address == 0) return EFI_OUT_OF_RESOURCES;
  smm.memory().Write<uint64_t>(Raw(buffer), address);
  return EFI_SUCCESS;
}

uint64_t SmmInstallProtocolInterface(SmmFoundation &smm, Addr handle, Addr protocol, uint32_t interface_type,
                                     Addr interface) {
  if (Raw(handle) == 0 || Raw(protocol) == 0 || interface_type != 0) return EFI_INVALID_PARAMETER;
  const uint64_t installed = smm.InstallProtocol(smm.memory().Read<uint64_t>(Raw(handle)),
                                                 smm.memory().Read<EFI_GUID>(Raw(protocol)), Raw(interface));
  smm.memory().Write<uint64_t>(Raw(handle), installed);
  return EFI_SUCCESS;
}

uint64_t SmmRegisterProtocolNotify(SmmFoundation &smm, Addr protocol, Addr function, Addr registration) {
  if (Raw(protocol) == 0 || Raw(function) == 0 || Raw(registration) == 0) return EFI_INVALID_PARAMETER;
  smm.RegisterNotify(smm.memory().Read<EFI_GUID>(Raw(protocol)), Raw(function));
  smm.memory().Write<uint64_t>(Raw(registration), Raw(function));  // any value the caller can hand back
  return EFI_SUCCESS;
}

uint64_t SmmLocateProtocol(SmmFoundation &smm, Addr protocol, Addr, Addr interface) {
  if (Raw(protocol) == 0 || Raw(interface) == 0) return EFI_INVALID_PARAMETER;
  const auto found = smm.LocateProtocol(smm.memory().Read<EFI_GUID>(Raw(protocol)));
  smm.memory().Write<uint64_t>(Raw(interface), found.value_or(0));
  return found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The board's one SMRAM region, closed to code outside SMM: EFI_SMRAM_CLOSED | EFI_CACHEABLE.
constexpr uint64_t kSmramRegionState = 0x2 | 0x8;

uint64_t GetCapabilities(PhysicalMemory &memory, Addr, Addr size, Addr map) {
  if (Raw(size) == 0) return EFI_INVALID_PARAMETER;
  const uint64_t room = memory.Read<uint64_t>(Raw(size));
  memory.Write<uint64_t>(Raw(size), sizeof(EFI_SMRAM_DESCRIPTOR));
  if (room < sizeof(EFI_SMRAM_DESCRIPTOR)) return EFI_BUFFER_TOO_SMALL;
  if (Raw(map) == 0) return EFI_INVALID_PARAMETER;
  memory.Write(Raw(map), EFI_SMRAM_DESCRIPTOR{kSmramBase, kSmramBase, kSmramSize, kSmramRegionState});
  return EFI_SUCCESS;
}

}  // namespace

void SmmFoundation::InstallAccess() {
  PhysicalMemory &memory = dxe_.memory();
  const uint64_t access = dxe_.data().Allocate(sizeof(EFI_SMM_ACCESS2_PROTOCOL));
  ServiceTable(dxe_.services(), memory, access, memory)
      .Unsupported<"SmmAccessUnsupported">({offsetof(EFI_SMM_ACCESS2_PROTOCOL, Open),
                                            offsetof(EFI_SMM_ACCESS2_PROTOCOL, Close),
                                            offsetof(EFI_SMM_ACCESS2_PROTOCOL, Lock)})
      .Bind<&GetCapabilities>(offsetof(EFI_SMM_ACCESS2_PROTOCOL, GetCapabilities), "GetCapabilities");
  // SMRAM is closed and stays unlocked until the SMM ready-to-lock point; nothing opens it.
  memory.Write<uint8_t>(access + offsetof(EFI_SMM_ACCESS2_PROTOCOL, LockState), 0);
  memory.Write<uint8_t>(access + offsetof(EFI_SMM_ACCESS2_PROTOCOL, OpenState), 0);
  dxe_.InstallProtocol(0, formats::kSmmAccess2ProtocolGuid, access);
}

void SmmFoundation::Install() {
  PhysicalMemory &memory = dxe_.memory();
  smst_ = memory.AllocateSmramPool(sizeof(EFI_SMM_SYSTEM_TABLE2));
  std::memset(memory.Bytes(smst_, sizeof(EFI_SMM_SYSTEM_TABLE2)), 0, sizeof(EFI_SMM_SYSTEM_TABLE2));
  // The services lie between data members, which stay 0.
  ServiceTable(dxe_.services(), memory, smst_, *this)
      .Unsupported<"SmmUnsupported">(
          {offsetof(EFI_SMM_SYSTEM_TABLE2, SmmInstallConfigurationTable),
           offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo.MemRead), offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo.MemWrite),
           offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo.IoRead), offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo.IoWrite),
           offsetof(EFI_SMM_SYSTEM_TABLE2, SmmFreePool), offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePages),
           offsetof(EFI_SMM_SYSTEM_TABLE2, SmmFreePages), offsetof(EFI_SMM_SYSTEM_TABLE2, SmmStartupThisAp),
           offsetof(EFI_SMM_SYSTEM_TABLE2, SmmUninstallProtocolInterface),
           offsetof(EFI_SMM_SYSTEM_TABLE2, SmmHandleProtocol),
           offsetof(EFI_SMM_SYSTEM_TABLE2, SmmLocateHandle), offsetof(EFI_SMM_SYSTEM_TABLE2, SmiManage),
           offsetof(EFI_SMM_SYSTEM_TABLE2, SmiHandlerRegister),
           offsetof(EFI_SMM_SYSTEM_TABLE2, SmiHandlerUnRegister)})
      .Bind<&SmmAllocatePool>(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool), "SmmAllocatePool")
      .Bind<&SmmInstallProtocolInterface>(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface),
                                          "SmmInstallProtocolInterface")
      .Bind<&SmmRegisterProtocolNotify>(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmRegisterProtocolNotify),
                                        "SmmRegisterProtocolNotify")
      .Bind<&SmmLocateProtocol>(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol), "SmmLocateProtocol");
  memory.Write<uint64_t>(smst_ + offsetof(EFI_SMM_SYSTEM_TABLE2, NumberOfCpus), 1);
  memory.Write<uint64_t>(smst_, 0x54534D53);  // "SMST"

  base2_ = dxe_.data().Allocate(sizeof(EFI_SMM_BASE2_PROTOCOL));
  ServiceTable(dxe_.services(), memory, base2_, *this)
      .Bind<&InSmm>(offsetof(EFI_SMM_BASE2_PROTOCOL, InSmm), "InSmm")
      .Bind<&GetSmstLocation>(offsetof(EFI_SMM_BASE2_PROTOCOL, GetSmstLocation), "GetSmstLocation");
  dxe_.InstallProtocol(0, formats::kSmmBase2ProtocolGuid, base2_);
}

uint64_t SmmFoundation::InstallProtocol(uint64_t handle, const EFI_GUID &guid, uint64_t interface) {
  if (handle == 0) handle = dxe_.data().NewHandle();
  const std::vector<uint64_t> due = protocols_.Install(handle, guid, interface);
  // The notification receives the GUID by address, as SMM code would.
  const uint64_t guid_address = dxe_.data().Allocate(sizeof(EFI_GUID));
  dxe_.memory().Write(guid_address, guid);
  for (uint64_t function : due) runner_.Queue(function, {guid_address, interface, handle}, CpuMode::kSmm);
  runner_.DispatchPending();
  return handle;
}

uint64_t InstallDxeSmmReadyToLock(DxeCore &dxe) {
  return dxe.InstallProtocol(0, formats::kDxeSmmReadyToLockProtocolGuid, 0);
}

uint64_t InstallSmmReadyToLock(SmmFoundation &smm) {
  return smm.InstallProtocol(0, formats::kSmmReadyToLockProtocolGuid, 0);
}

}  // namespace sim
