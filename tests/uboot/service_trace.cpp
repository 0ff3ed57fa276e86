/*
 * Replaces seven entries of a boot services table with wrappers that log a call and forward it to
 * a saved copy of the table. A wrapper builds a Traced, which claims the next slot and raises the
 * depth, then runs the original service and hands its status to Done, which completes the slot and
 * lowers the depth. StartServiceTrace must come before StopServiceTrace, which writes the saved
 * copy back. The log stays readable after the stop, until another start resets the count.
 */
#include "tests/uboot/service_trace.h"

#include "tests/uboot/console.h"

namespace {

// The wrappers forward through this copy because the live table's entries point at the wrappers
// themselves; going through the live table would recurse without end.
EFI_BOOT_SERVICES Original;
TracedCall Calls[kMaxTracedCalls];
// Also counts calls that no longer fit in Calls, so it can exceed kMaxTracedCalls and must be
// bounded before it is used as an index.
UINTN Count;
// Each Traced needs exactly one Done, or the records that follow carry a wrong depth.
UINT8 Depth;

// Opens a record for a call before it is forwarded, so the trace keeps the order of the calls
// even when one runs a notification that makes more of them.
class Traced {
 public:
  // The slot is fixed here because nested calls advance Count before this one ends. If SignalEvent
  // takes slot 4 at depth 0 and its notification calls LocateProtocol, that call takes slot 5 at
  // depth 1 and finishes first, yet Done still writes SignalEvent's status to slot 4.
  Traced(TracedService service, const EFI_GUID *guid) : index_(Count++) {
    if (index_ < kMaxTracedCalls) Calls[index_] = {service, Depth, guid != nullptr ? *guid : EFI_GUID{}, 0};
    ++Depth;
  }
  EFI_STATUS Done(EFI_STATUS status) {
    --Depth;
    if (index_ < kMaxTracedCalls) Calls[index_].Status = status;
    return status;
  }

 private:
  UINTN index_;
};

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory) {
  Traced call(TracedService::kAllocatePages, nullptr);
  return call.Done(Original.AllocatePages(Type, MemoryType, Pages, Memory));
}

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                              EFI_EVENT *Event) {
  Traced call(TracedService::kCreateEvent, nullptr);
  return call.Done(Original.CreateEvent(Type, Tpl, Notify, Context, Event));
}

EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  Traced call(TracedService::kRegisterProtocolNotify, Protocol);
  return call.Done(Original.RegisterProtocolNotify(Protocol, Event, Registration));
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
  Traced call(TracedService::kSignalEvent, nullptr);
  return call.Done(Original.SignalEvent(Event));
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  Traced call(TracedService::kLocateProtocol, Protocol);
  return call.Done(Original.LocateProtocol(Protocol, Registration, Interface));
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                           VOID *Interface) {
  Traced call(TracedService::kInstallProtocolInterface, Protocol);
  return call.Done(Original.InstallProtocolInterface(Handle, Protocol, Type, Interface));
}

EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                const EFI_GUID *Group, EFI_EVENT *Event) {
  Traced call(TracedService::kCreateEventEx, Group);
  return call.Done(Original.CreateEventEx(Type, Tpl, Notify, Context, Group, Event));
}

const char *Name(TracedService service) {
  switch (service) {
    case TracedService::kAllocatePages:
      return "AllocatePages";
    case TracedService::kCreateEvent:
      return "CreateEvent";
    case TracedService::kRegisterProtocolNotify:
      return "RegisterProtocolNotify";
    case TracedService::kSignalEvent:
      return "SignalEvent";
    case TracedService::kLocateProtocol:
      return "LocateProtocol";
    case TracedService::kInstallProtocolInterface:
      return "InstallProtocolInterface";
    case TracedService::kCreateEventEx:
      return "CreateEventEx";
  }
  return "?";
}

}  // namespace

void StartServiceTrace(EFI_BOOT_SERVICES *BootServices) {
  // The copy has to be taken before the entries change. Starting twice without a stop would save
  // the wrappers as the originals, and they would then call themselves.
  Original = *BootServices;
  Count = 0;
  BootServices->AllocatePages = AllocatePages;
  BootServices->CreateEvent = CreateEvent;
  BootServices->RegisterProtocolNotify = RegisterProtocolNotify;
  BootServices->SignalEvent = SignalEvent;
  BootServices->LocateProtocol = LocateProtocol;
  BootServices->InstallProtocolInterface = InstallProtocolInterface;
  BootServices->CreateEventEx = CreateEventEx;
}

// Restores the whole table, so other changes made to it since the start are undone too.
void StopServiceTrace(EFI_BOOT_SERVICES *BootServices) { *BootServices = Original; }

const TracedCall *TracedCalls() { return Calls; }
// With 40 calls made this returns 32, the number of records that exist.
UINTN TracedCallCount() { return Count < kMaxTracedCalls ? Count : kMaxTracedCalls; }

void PrintServiceTrace() {
  for (UINTN i = 0; i < TracedCallCount(); ++i) {
    const TracedCall &call = Calls[i];
    Print(call.Depth == 0 ? "       " : "         in the notification: ");
    Print(Name(call.Service));
    // Only the first 32 bits of the GUID are tested and printed, so a GUID that has zero there
    // prints like a call without one.
    if (call.Guid.Data1 != 0) {
      Print(" {");
      PrintHex(call.Guid.Data1);
      Print("}");
    }
    Print(" -> ");
    PrintHex(call.Status);
    Print("\n");
  }
}
