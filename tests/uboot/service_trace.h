// A trace of the boot services the driver calls while U-Boot starts it. The members of U-Boot's
// own table are swapped for forwarding wrappers around StartImage and put back afterwards; U-Boot
// calls its services internally without the table, so only the driver's calls are seen.
#pragma once

#include "firmware/boot_services.h"

enum class TracedService : UINT8 {
  kAllocatePages,
  kCreateEvent,
  kRegisterProtocolNotify,
  kSignalEvent,
  kLocateProtocol,
  kInstallProtocolInterface,
  kCreateEventEx,
};

struct TracedCall {
  TracedService Service;
  UINT8 Depth;    // traced calls already running when this one began: 1 inside a notification
  EFI_GUID Guid;  // the protocol or event group, zero for services without one
  EFI_STATUS Status;
};

inline constexpr UINTN kMaxTracedCalls = 32;

void StartServiceTrace(EFI_BOOT_SERVICES *BootServices);
void StopServiceTrace(EFI_BOOT_SERVICES *BootServices);
const TracedCall *TracedCalls();
UINTN TracedCallCount();
void PrintServiceTrace();
