// The module's entry point and its two descriptors. The module runs in place from read-only flash,
// so the notify descriptor is a constant of the image and the PPI descriptor, which the PEI core
// keeps for the rest of PEI, comes from the PEI pool.
#include "firmware/pei_services.h"
#include "memdatapei/memory_data_ppi.h"

MODULE_EXPORT constinit const EFI_GUID MemoryDataPpiGuid = MEMORY_DATA_PPI_GUID;
MODULE_EXPORT constinit const EFI_GUID StallPpiGuid = EFI_PEI_STALL_PPI_GUID;

MODULE_EXPORT constinit const EFI_PEI_NOTIFY_DESCRIPTOR StallNotifyDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    &StallPpiGuid,
    OnStallPpiNotify,
};

MODULE_EXPORT EFI_STATUS EFIAPI OnStallPpiNotify(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  return EFI_SUCCESS;
}

MODULE_EXPORT EFI_STATUS EFIAPI PlatformMemDataPeiEntry(EFI_PEI_FILE_HANDLE,
                                                        const EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
  (*PeiServices)->NotifyPpi(PeiServices, &StallNotifyDescriptor);

  // A failed allocation must not be written through, whatever the pool left in the pointer.
  const EFI_STATUS poolStatus =
      (*PeiServices)
          ->AllocatePool(PeiServices, sizeof(EFI_PEI_PPI_DESCRIPTOR), reinterpret_cast<VOID **>(&descriptor));
  if (IsError(poolStatus) || descriptor == nullptr) return EFI_OUT_OF_RESOURCES;

  descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  descriptor->Guid = &MemoryDataPpiGuid;
  descriptor->Ppi = &MemoryDataPpi;

  // A warning from the PEI core still means the PPI is installed.
  const EFI_STATUS status = (*PeiServices)->InstallPpi(PeiServices, descriptor);
  return IsError(status) ? status : EFI_SUCCESS;
}
