// The board's PEI core: the EFI_PEI_SERVICES table in the PEI module's pointer width, the pointer
// to it that PEI code receives, the PPI database with its notifications, and the PEI pool.
// Descriptors are read field by field at the PEI width, so one model serves the x86-64 host build
// and the IA-32 image alike.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "firmware/guid.h"
#include "sim/core/backend.h"
#include "sim/core/board_data.h"
#include "sim/core/module_runner.h"
#include "sim/core/physical_memory.h"
#include "sim/core/service_registry.h"

namespace sim {

struct PpiInstance {
  uint64_t descriptor;  // where the installer's descriptor lies
  uint64_t flags;
  EFI_GUID guid;
  uint64_t ppi;
};

struct PeiNotification {
  uint64_t descriptor;
  uint64_t flags;
  EFI_GUID guid;
  uint64_t notify;  // module code
};

struct PoolAllocation {
  uint64_t address;
  uint64_t size;
};

// What fresh pool memory holds, so tests see which bytes the module filled.
inline constexpr uint8_t kPeiPoolFill = 0xCC;
inline constexpr uint64_t kPeiPoolSize = 0x10000;

class PeiCore {
 public:
  // `pointer_size` is the PEI module's on the back-end that runs it; its tables and descriptors
  // lie in `memory` (board data from `data`), its services are bound through `services`, and
  // `runner` runs PEI entry points and notifications.
  PeiCore(PhysicalMemory &memory, BoardData &data, ModuleRunner &runner, ServiceRegistry &services,
          int pointer_size)
      : memory_(memory), data_(data), runner_(runner), services_(services), pointer_size_(pointer_size) {}

  int pointer_size() const { return pointer_size_; }
  PhysicalMemory &memory() { return memory_; }
  // The PeiServices argument of PEI code: the address of the pointer to the table.
  uint64_t services_pointer();
  uint64_t services_table();
  // A status as the PEI module sees it: at the PEI width, with the error bit at its top.
  uint64_t Status(uint64_t status) const;

  // Runs a PEI entry point (FileHandle, PeiServices).
  uint64_t RunEntry(const LoadedModule &module);

  // Both take a descriptor list in board memory; the result is a PEI-width status.
  uint64_t InstallPpiList(uint64_t descriptors);
  uint64_t NotifyPpiList(uint64_t descriptors);
  // Installs a PPI as an outside component would, with a descriptor in board memory.
  uint64_t InstallOutsidePpi(const EFI_GUID &guid, uint64_t ppi);
  std::optional<uint64_t> LocatePpi(const EFI_GUID &guid) const;
  const std::vector<PpiInstance> &Ppis() const { return ppis_; }
  const std::vector<PeiNotification> &Notifications() const { return notifications_; }

  // 0 when the pool is exhausted.
  uint64_t AllocatePool(uint64_t size);
  const std::vector<PoolAllocation> &PoolAllocations() const { return pool_allocations_; }

 private:
  void Build();
  // Reads a descriptor list up to its terminator; empty when the list is malformed.
  struct Descriptor {
    uint64_t address, flags, guid, third;
  };
  std::vector<Descriptor> ReadList(uint64_t descriptors, uint64_t required_flags);
  void QueueNotify(const PeiNotification &notification, uint64_t ppi);

  PhysicalMemory &memory_;
  BoardData &data_;
  ModuleRunner &runner_;
  ServiceRegistry &services_;
  const int pointer_size_;
  uint64_t table_ = 0;
  uint64_t pointer_ = 0;
  uint64_t pool_next_ = 0, pool_end_ = 0;
  std::vector<PpiInstance> ppis_;
  std::vector<PeiNotification> notifications_;
  std::vector<PoolAllocation> pool_allocations_;
};

}  // namespace sim
