// The PEI services the board offers, laid out by member position at the PEI module's pointer width:
// the same builder makes the 64-bit table for the host build and the 32-bit one for the IA-32 image.
#include "firmware/pei_services.h"

#include "firmware/status.h"
#include "sim/core/service_table.h"
#include "sim/services/pei_core.h"

namespace sim {

namespace {

// PEI code reads a status at its own width, so the PEI table has its own "unsupported".
uint64_t PeiUnsupported(PeiCore &pei) { return pei.Status(EFI_UNSUPPORTED); }

uint64_t PeiInstallPpi(PeiCore &pei, Addr, Addr descriptors) { return pei.InstallPpiList(Raw(descriptors)); }

uint64_t PeiNotifyPpi(PeiCore &pei, Addr, Addr descriptors) { return pei.NotifyPpiList(Raw(descriptors)); }

// Size is a UINTN, which travels at pointer width like an address.
uint64_t PeiAllocatePool(PeiCore &pei, Addr, Addr size, Addr buffer) {
  if (Raw(buffer) == 0) return pei.Status(EFI_INVALID_PARAMETER);
  const uint64_t address = pei.AllocatePool(Raw(size));
  if (address == 0) return pei.Status(EFI_OUT_OF_RESOURCES);
  pei.memory().WritePointer(Raw(buffer), address, pei.pointer_size());
  return pei.Status(EFI_SUCCESS);
}

}  // namespace

void PeiCore::Build() {
  const int width = pointer_size();
  const uint64_t header = sizeof(EFI_TABLE_HEADER);
  const uint64_t size = header + PEI_SERVICES_MEMBER_COUNT * uint64_t(width);
  table_ = data_.Allocate(size);
  PhysicalMemory &memory = memory_;
  memory.Write<uint64_t>(table_ + offsetof(EFI_TABLE_HEADER, Signature), PEI_SERVICES_SIGNATURE);
  memory.Write<uint32_t>(table_ + offsetof(EFI_TABLE_HEADER, Revision), (1u << 16) | 70u);
  memory.Write<uint32_t>(table_ + offsetof(EFI_TABLE_HEADER, HeaderSize), uint32_t(size));

  auto member = [&](uint64_t index) { return header + index * uint64_t(width); };
  ServiceTable(services_, memory, table_, *this, width)
      .Unsupported(ServiceOf<&PeiUnsupported>("PeiUnsupported", *this), member(0),
                   member(PEI_SERVICES_MEMBER_COUNT))
      .Bind<&PeiInstallPpi>(member(PEI_INSTALL_PPI_INDEX), "PeiInstallPpi")
      .Bind<&PeiNotifyPpi>(member(PEI_NOTIFY_PPI_INDEX), "PeiNotifyPpi")
      .Bind<&PeiAllocatePool>(member(PEI_ALLOCATE_POOL_INDEX), "PeiAllocatePool");

  pointer_ = data_.Allocate(uint64_t(width));
  memory.WritePointer(pointer_, table_, width);
}

}  // namespace sim
