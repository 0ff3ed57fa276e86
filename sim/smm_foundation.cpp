/*
 * Gives module code a small SMM environment: a system table in SMRAM, the protocol through which
 * code finds that table, and a protocol database with notifications. Install must run first, since
 * it builds the table and binds the free functions above it as services. Those functions check the
 * caller's pointers, move values between board memory and C++, and leave the bookkeeping to
 * SmmFoundation. Protocols installed here are kept apart from the board's own, which is why the
 * two lock points at the end take different routes.
 */
#include "sim/smm_foundation.h"

#include "firmware/smm_services.h"
#include "sim/board.h"
#include "sim/formats/guids.h"

namespace sim {

namespace {

uint64_t SmmUnsupported(Board &) { return EFI_UNSUPPORTED; }

// TRUE exactly when the caller runs in SMM: the board knows the mode of the code it runs.
uint64_t InSmm(Board &board, Addr, Addr in_smram) {
  if (A(in_smram) == 0) return EFI_INVALID_PARAMETER;
  board.memory().Write<uint8_t>(A(in_smram), board.mode() == CpuMode::kSmm ? 1 : 0);
  return EFI_SUCCESS;
}

uint64_t GetSmstLocation(Board &board, Addr, Addr smst) {
  if (A(smst) == 0) return EFI_INVALID_PARAMETER;
  // The table address is given out in SMM alone; outside it the caller's variable stays as it was.
  if (board.mode() != CpuMode::kSmm) return EFI_UNSUPPORTED;
  board.memory().Write<uint64_t>(A(smst), board.smm().smst());
  return EFI_SUCCESS;
}

uint64_t SmmAllocatePool(Board &board, uint32_t, uint64_t size, Addr buffer) {
  if (A(buffer) == 0) return EFI_INVALID_PARAMETER;
  const uint64_t address = board.memory().AllocateSmramPool(size);
  if (address == 0) return EFI_OUT_OF_RESOURCES;
  board.memory().Write<uint64_t>(A(buffer), address);
  return EFI_SUCCESS;
}

uint64_t SmmInstallProtocolInterface(Board &board, Addr handle, Addr protocol, uint32_t interface_type,
                                     Addr interface) {
  // Zero is EFI_NATIVE_INTERFACE, the one interface type UEFI defines.
  if (A(handle) == 0 || A(protocol) == 0 || interface_type != 0) return EFI_INVALID_PARAMETER;
  const uint64_t installed =
      board.smm().InstallProtocol(board, board.memory().Read<uint64_t>(A(handle)),
                                  board.memory().Read<EFI_GUID>(A(protocol)), A(interface));
  // The handle is read as well as written: a zero there asks for a new one, and the caller gets it
  // back here, after InstallProtocol has called DispatchPending.
  board.memory().Write<uint64_t>(A(handle), installed);
  return EFI_SUCCESS;
}

uint64_t SmmRegisterProtocolNotify(Board &board, Addr protocol, Addr function, Addr registration) {
  if (A(protocol) == 0 || A(function) == 0 || A(registration) == 0) return EFI_INVALID_PARAMETER;
  board.smm().RegisterNotify(board.memory().Read<EFI_GUID>(A(protocol)), A(function));
  board.memory().Write<uint64_t>(A(registration), A(function));  // any value the caller can hand back
  return EFI_SUCCESS;
}

uint64_t SmmLocateProtocol(Board &board, Addr protocol, Addr, Addr interface) {
  if (A(protocol) == 0 || A(interface) == 0) return EFI_INVALID_PARAMETER;
  const auto found = board.smm().LocateProtocol(board.memory().Read<EFI_GUID>(A(protocol)));
  // A missing protocol clears the caller's pointer. Success rests on the optional, not on the
  // address, because a protocol may be installed with interface 0, as InstallSmmReadyToLock does.
  board.memory().Write<uint64_t>(A(interface), found.value_or(0));
  return found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace

void SmmFoundation::Install(Board &board) {
  PhysicalMemory &memory = board.memory();
  smst_ = memory.AllocateSmramPool(sizeof(EFI_SMM_SYSTEM_TABLE2));
  std::memset(memory.Bytes(smst_, sizeof(EFI_SMM_SYSTEM_TABLE2)), 0, sizeof(EFI_SMM_SYSTEM_TABLE2));
  auto member = [&](size_t offset, uint64_t address) { memory.Write<uint64_t>(smst_ + offset, address); };
  // Every service answers EFI_UNSUPPORTED until one is bound to it; the data members stay 0.
  const uint64_t unsupported = board.Bind<&SmmUnsupported>("SmmUnsupported");
  for (size_t offset :
       {offsetof(EFI_SMM_SYSTEM_TABLE2, SmmInstallConfigurationTable),
        offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo.MemRead), offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo.MemWrite),
        offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo.IoRead), offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo.IoWrite),
        offsetof(EFI_SMM_SYSTEM_TABLE2, SmmFreePool), offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePages),
        offsetof(EFI_SMM_SYSTEM_TABLE2, SmmFreePages), offsetof(EFI_SMM_SYSTEM_TABLE2, SmmStartupThisAp),
        offsetof(EFI_SMM_SYSTEM_TABLE2, SmmUninstallProtocolInterface),
        offsetof(EFI_SMM_SYSTEM_TABLE2, SmmHandleProtocol), offsetof(EFI_SMM_SYSTEM_TABLE2, SmmLocateHandle),
        offsetof(EFI_SMM_SYSTEM_TABLE2, SmiManage), offsetof(EFI_SMM_SYSTEM_TABLE2, SmiHandlerRegister),
        offsetof(EFI_SMM_SYSTEM_TABLE2, SmiHandlerUnRegister)}) {
    member(offset, unsupported);
  }
  member(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool), board.Bind<&SmmAllocatePool>("SmmAllocatePool"));
  member(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface),
         board.Bind<&SmmInstallProtocolInterface>("SmmInstallProtocolInterface"));
  member(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmRegisterProtocolNotify),
         board.Bind<&SmmRegisterProtocolNotify>("SmmRegisterProtocolNotify"));
  member(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol),
         board.Bind<&SmmLocateProtocol>("SmmLocateProtocol"));
  memory.Write<uint64_t>(smst_ + offsetof(EFI_SMM_SYSTEM_TABLE2, NumberOfCpus), 1);
  // The signature is the table's first field, 64 bits wide; stored low byte first, it reads 53 4D
  // 53 54 in memory, then four zero bytes.
  memory.Write<uint64_t>(smst_, 0x54534D53);  // "SMST"

  base2_ = board.AllocateBoardData(sizeof(EFI_SMM_BASE2_PROTOCOL));
  memory.Write<uint64_t>(base2_ + offsetof(EFI_SMM_BASE2_PROTOCOL, InSmm), board.Bind<&InSmm>("InSmm"));
  memory.Write<uint64_t>(base2_ + offsetof(EFI_SMM_BASE2_PROTOCOL, GetSmstLocation),
                         board.Bind<&GetSmstLocation>("GetSmstLocation"));
  // Installed last, with both members filled in, so whoever finds the protocol can call it. It
  // goes to the board's database, so LocateProtocol below does not find it.
  board.InstallProtocol(0, board::kSmmBase2ProtocolGuid, base2_);
}

uint64_t SmmFoundation::InstallProtocol(Board &board, uint64_t handle, const EFI_GUID &guid,
                                        uint64_t interface) {
  if (handle == 0) handle = board.NewHandle();
  // Recorded before the notifications run, so a notified function can already locate the protocol.
  protocols_.push_back({handle, guid, interface});
  // The notification receives the GUID by address, as SMM code would.
  const uint64_t guid_address = board.AllocateBoardData(sizeof(EFI_GUID));
  board.memory().Write(guid_address, guid);
  // Matching functions are queued first and left to DispatchPending after the loop, so one that
  // registers or installs something more does not change the lists during the walk.
  for (const Notify &notify : notifies_) {
    if (GuidEquals(notify.guid, guid))
      board.QueueCall(notify.function, {guid_address, interface, handle}, CpuMode::kSmm);
  }
  board.DispatchPending();
  return handle;
}

// Searches in installation order, so with two installs of one GUID the earlier interface is
// returned.
std::optional<uint64_t> SmmFoundation::LocateProtocol(const EFI_GUID &guid) const {
  for (const Protocol &protocol : protocols_) {
    if (GuidEquals(protocol.guid, guid)) return protocol.interface;
  }
  return std::nullopt;
}

uint64_t InstallDxeSmmReadyToLock(Board &board) {
  return board.InstallProtocol(0, board::kDxeSmmReadyToLockProtocolGuid, 0);
}

// Uses the SMM database, so functions registered through SmmRegisterProtocolNotify for this GUID
// are queued.
uint64_t InstallSmmReadyToLock(Board &board) {
  return board.smm().InstallProtocol(board, 0, board::kSmmReadyToLockProtocolGuid, 0);
}

}  // namespace sim
