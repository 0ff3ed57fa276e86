#include "tests/uboot/stand_ins.h"

#include "firmware/pcd_protocol.h"
#include "firmware/smm_communication.h"
#include "hookdxe/hook_protocol.h"
#include "hookdxe/register_access_protocol.h"
#include "sim/formats/guids.h"
#include "tests/uboot/console.h"

VOID *PcdStandIn();
VOID *RegisterAccessStandIn(EFI_BOOT_SERVICES *BootServices);
VOID *ExternalHookStandIn();
VOID *SmmCommunicationStandIn();

namespace {

EFI_HANDLE ExternalHookHandle;

bool Install(EFI_BOOT_SERVICES *BootServices, const char *name, EFI_GUID guid, VOID *interface,
             EFI_HANDLE *handle) {
  if (interface == nullptr) {
    Print("stand-in ");
    Print(name);
    Print(": no memory\n");
    return false;
  }
  *handle = nullptr;
  const EFI_STATUS status =
      BootServices->InstallProtocolInterface(handle, &guid, EFI_NATIVE_INTERFACE, interface);
  if (status == EFI_SUCCESS) return true;
  Print("stand-in ");
  Print(name);
  Print(": InstallProtocolInterface returned ");
  PrintHex(status);
  Print("\n");
  return false;
}

}  // namespace

bool InstallStandIns(EFI_BOOT_SERVICES *BootServices) {
  EFI_HANDLE handle;
  bool ok = Install(BootServices, "PCD", formats::kPcdProtocolGuid, PcdStandIn(), &handle);
  ok &= Install(BootServices, "REGISTER_ACCESS", formats::kRegisterAccessProtocolGuid,
                RegisterAccessStandIn(BootServices), &handle);
  ok &= Install(BootServices, "EXTERNAL_HOOK", formats::kExternalHookProtocolGuid, ExternalHookStandIn(),
                &ExternalHookHandle);
  ok &= Install(BootServices, "SMM_COMMUNICATION", formats::kSmmCommunicationProtocolGuid,
                SmmCommunicationStandIn(), &handle);
  return ok;
}

EFI_STATUS UninstallExternalHook(EFI_BOOT_SERVICES *BootServices) {
  EFI_GUID guid = formats::kExternalHookProtocolGuid;
  return BootServices->UninstallProtocolInterface(ExternalHookHandle, &guid, ExternalHookStandIn());
}
