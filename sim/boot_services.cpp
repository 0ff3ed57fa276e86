// The boot services the board offers, in the table layout the modules were built against.
#include "firmware/boot_services.h"

#include "firmware/status.h"
#include "sim/board.h"

namespace sim {

namespace {

// Each GUID that a service takes from its caller comes through here, so the board hears of it by
// NoteSubject before the service acts on it. The address is not tested for zero here; the callers
// do that first.
EFI_GUID ReadGuid(Board &board, Addr address) {
  const EFI_GUID guid = board.memory().Read<EFI_GUID>(A(address));
  board.NoteSubject(guid);
  return guid;
}

uint64_t Unsupported(Board &) { return EFI_UNSUPPORTED; }

// `memory` is read and written: for AllocateMaxAddress it holds the caller's limit on entry, and
// on success it receives the base of the pages. Any type other than that and AllocateAnyPages is
// refused before anything is allocated.
uint64_t BsAllocatePages(Board &board, uint32_t type, uint32_t memory_type, uint64_t pages, Addr memory) {
  if (A(memory) == 0) return EFI_INVALID_PARAMETER;
  // AllocateAnyPages carries no limit of its own, so the allocator is given the last address below
  // 4 GiB.
  uint64_t max_address = 0xFFFFFFFF;
  if (type == AllocateMaxAddress) {
    max_address = board.memory().Read<uint64_t>(A(memory));
  } else if (type != AllocateAnyPages) {
    return EFI_UNSUPPORTED;
  }
  const uint64_t base = board.memory().AllocatePages(pages, EFI_MEMORY_TYPE(memory_type), max_address);
  // A base of 0 is the allocator's sign of failure, and the caller's word then keeps the value it
  // had.
  if (base == 0) return EFI_OUT_OF_RESOURCES;
  board.memory().Write<uint64_t>(A(memory), base);
  return EFI_SUCCESS;
}

// Here `memory` is the page address itself, not the address of a word that holds it as in
// BsAllocatePages.
uint64_t BsFreePages(Board &board, uint64_t memory, uint64_t pages) {
  return board.memory().FreePages(memory, pages) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

uint64_t BsCreateEvent(Board &board, uint32_t type, uint64_t tpl, Addr notify, Addr context, Addr event) {
  // Tested before the event is created, so a refused call leaves no event behind that nobody holds
  // a handle to.
  if (A(event) == 0) return EFI_INVALID_PARAMETER;
  const uint64_t handle =
      board.CreateEvent({type, tpl, A(notify), A(context), std::nullopt, CpuMode::kNormal});
  board.memory().Write<uint64_t>(A(event), handle);
  return EFI_SUCCESS;
}

uint64_t BsCreateEventEx(Board &board, uint32_t type, uint64_t tpl, Addr notify, Addr context, Addr group,
                         Addr event) {
  if (A(event) == 0) return EFI_INVALID_PARAMETER;
  std::optional<EFI_GUID> group_guid;
  // A zero `group` leaves the optional empty, which gives the same descriptor that BsCreateEvent
  // builds.
  if (A(group) != 0) group_guid = ReadGuid(board, group);
  const uint64_t handle = board.CreateEvent({type, tpl, A(notify), A(context), group_guid, CpuMode::kNormal});
  board.memory().Write<uint64_t>(A(event), handle);
  return EFI_SUCCESS;
}

uint64_t BsSignalEvent(Board &board, Addr event) {
  // The handle must be among the board's events; anything else is refused before SignalEvent sees
  // it.
  if (board.Events().count(A(event)) == 0) return EFI_INVALID_PARAMETER;
  board.SignalEvent(A(event));
  return EFI_SUCCESS;
}

uint64_t BsInstallProtocolInterface(Board &board, Addr handle, Addr protocol, uint32_t interface_type,
                                    Addr interface) {
  if (A(handle) == 0 || A(protocol) == 0 || interface_type != EFI_NATIVE_INTERFACE)
    return EFI_INVALID_PARAMETER;
  // The word at `handle` goes in as the handle to extend and comes back as the one used. A word of
  // 0 asks for a new handle, the way InstallExternalHook passes 0.
  const uint64_t installed = board.InstallProtocol(board.memory().Read<uint64_t>(A(handle)),
                                                   ReadGuid(board, protocol), A(interface));
  board.memory().Write<uint64_t>(A(handle), installed);
  return EFI_SUCCESS;
}

uint64_t BsRegisterProtocolNotify(Board &board, Addr protocol, Addr event, Addr registration) {
  // All three arguments are checked before the registration, so a refused call neither registers
  // the event nor writes to `registration`.
  if (A(protocol) == 0 || A(registration) == 0 || board.Events().count(A(event)) == 0)
    return EFI_INVALID_PARAMETER;
  board.RegisterProtocolNotify(ReadGuid(board, protocol), A(event));
  board.memory().Write<uint64_t>(A(registration), A(event));  // any value the caller can hand back
  return EFI_SUCCESS;
}

uint64_t BsLocateProtocol(Board &board, Addr protocol, Addr, Addr interface) {
  if (A(protocol) == 0 || A(interface) == 0) return EFI_INVALID_PARAMETER;
  const auto found = board.LocateProtocol(ReadGuid(board, protocol));
  // A miss writes 0 to the caller's pointer as well as returning EFI_NOT_FOUND, so no stale
  // interface address survives a failed lookup.
  board.memory().Write<uint64_t>(A(interface), found.value_or(0));
  return found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace

void Board::BuildBootServices() {
  boot_services_ = AllocateBoardData(sizeof(EFI_BOOT_SERVICES));
  runtime_services_ = AllocateBoardData(sizeof(EFI_RUNTIME_SERVICES));
  system_table_ = AllocateBoardData(sizeof(EFI_SYSTEM_TABLE));

  // Every member answers EFI_UNSUPPORTED until a service is bound to it.
  const uint64_t unsupported = Bind<&Unsupported>("Unsupported");
  // Fills each 8-byte slot after the header, so it has to run before the member() calls below: run
  // later, it would overwrite the services they bind.
  for (uint64_t offset = sizeof(EFI_TABLE_HEADER); offset < sizeof(EFI_BOOT_SERVICES); offset += 8) {
    memory_.Write<uint64_t>(boot_services_ + offset, unsupported);
  }
  // Offsets come from offsetof on the table type, so a service lands in its slot by the declared
  // layout and not by the order of the calls below.
  auto member = [&](size_t offset, uint64_t address) {
    memory_.Write<uint64_t>(boot_services_ + offset, address);
  };
  member(offsetof(EFI_BOOT_SERVICES, AllocatePages), Bind<&BsAllocatePages>("AllocatePages"));
  member(offsetof(EFI_BOOT_SERVICES, FreePages), Bind<&BsFreePages>("FreePages"));
  member(offsetof(EFI_BOOT_SERVICES, CreateEvent), Bind<&BsCreateEvent>("CreateEvent"));
  member(offsetof(EFI_BOOT_SERVICES, SignalEvent), Bind<&BsSignalEvent>("SignalEvent"));
  member(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface),
         Bind<&BsInstallProtocolInterface>("InstallProtocolInterface"));
  member(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify),
         Bind<&BsRegisterProtocolNotify>("RegisterProtocolNotify"));
  member(offsetof(EFI_BOOT_SERVICES, LocateProtocol), Bind<&BsLocateProtocol>("LocateProtocol"));
  member(offsetof(EFI_BOOT_SERVICES, CreateEventEx), Bind<&BsCreateEventEx>("CreateEventEx"));

  // Bytes gives a host pointer into board memory, so the field assignments below write straight
  // into the tables the modules read.
  auto *bs = reinterpret_cast<EFI_BOOT_SERVICES *>(memory_.Bytes(boot_services_, sizeof(EFI_BOOT_SERVICES)));
  // Stored low byte first: 0x42 'B' comes first in memory and 0x56 'V' last.
  bs->Hdr.Signature = 0x56524553544f4f42ull;  // "BOOTSERV"
  bs->Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  auto *st = reinterpret_cast<EFI_SYSTEM_TABLE *>(memory_.Bytes(system_table_, sizeof(EFI_SYSTEM_TABLE)));
  st->Hdr.Signature = 0x5453595320494249ull;  // "IBI SYST"
  st->Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  // `bs` is a host pointer while runtime_services_ is a board address, yet both are stored as
  // table pointers. This relies on the two being the same number for board memory, as
  // PciBoard::MemoryRead also does when it dereferences an arena address.
  st->BootServices = bs;
  st->RuntimeServices = reinterpret_cast<EFI_RUNTIME_SERVICES *>(runtime_services_);
}

}  // namespace sim
