// Memory that is not there, as the hardware has it: a data access where nothing is mapped is sent
// to the board's register model, which reads all ones there and drops the write (or stops the
// board, as it is told). Fetches from such memory stay faults.
#include "sim/backends/image/emulated_cpu.h"
#include "sim/core/physical_memory.h"

namespace sim::image {

bool EmulatedCpu::MapAbsentMemory(uint64_t address, int size) {
  if (size <= 0) return false;
  const uint64_t first = address & ~(kPageSize - 1);
  // An access that wraps past the top of the address space ends in page 0.
  const uint64_t last = (address + uint64_t(size) - 1) & ~(kPageSize - 1);
  for (uint64_t page = first;; page += kPageSize) {
    if (mapped_device_pages_.count(page) == 0) {
      const uc_err err = uc_mmio_map(uc_, page, kPageSize, OnMmioRead, reinterpret_cast<void *>(page),
                                     OnMmioWrite, reinterpret_cast<void *>(page));
      // A wide access that starts in mapped memory and runs past it: only its tail was missing.
      if (err != UC_ERR_OK && err != UC_ERR_MAP) return false;
      if (err == UC_ERR_OK) mapped_device_pages_.insert(page);
    }
    if (page == last) return true;
  }
}

}  // namespace sim::image
