// The board's physical memory below 4 GiB: one arena mapped at the same address in the host
// process, so that the addresses handed to firmware code are also usable pointers, and the image
// back-end maps the very same bytes into the emulated machine.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "firmware/boot_services.h"

namespace sim {

inline constexpr uint64_t kPageSize = 4096;
inline constexpr uint64_t kArenaBase = 0x10000000;
inline constexpr uint64_t kArenaSize = 0x08000000;  // 128 MiB
// The top 8 MiB of the arena is SMRAM: only SMM pool allocations come from it.
inline constexpr uint64_t kSmramSize = 0x00800000;
inline constexpr uint64_t kSmramBase = kArenaBase + kArenaSize - kSmramSize;

// Memory types are the firmware's EFI_MEMORY_TYPE. The board marks the pages of images it loads
// into SMRAM with a type of its own, from the range the firmware leaves to the platform's loader.
inline constexpr EFI_MEMORY_TYPE kSmramCode = EFI_MEMORY_TYPE(0x80000000u);

// What every new allocation holds when it is handed out. Firmware memory comes with whatever it
// held before, never zeroed: code that needs zeroes must write them, and a field it forgets to
// write reads as this.
inline constexpr uint8_t kFreshMemoryFill = 0xA5;

class PhysicalMemory {
 public:
  PhysicalMemory();
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory &) = delete;
  PhysicalMemory &operator=(const PhysicalMemory &) = delete;

  bool Contains(uint64_t address, uint64_t length) const;
  // [address, address + length) lies wholly inside SMRAM.
  bool InSmram(uint64_t address, uint64_t length) const;
  // [address, address + length) shares at least one byte with SMRAM; a range of length 0 shares
  // none. Computed without overflow, for any address and length.
  bool OverlapsSmram(uint64_t address, uint64_t length) const;
  uint8_t *Bytes(uint64_t address, uint64_t length);  // aborts the test run when out of range
  // Flash outside the arena that the board may read too (a PEI image running in place). The
  // bytes stay where their owner keeps them.
  void AddFlash(uint64_t base, uint8_t *bytes, uint64_t size) { flash_.push_back({base, size, bytes}); }

  // Host-built module code keeps its locals on the host stack, so the native back-end lets the
  // board's services reach host addresses too; everything else must lie in the arena.
  void AllowHostAddresses(bool allow) { allow_host_addresses_ = allow; }
  // Whether board-side code may touch the range on a module's behalf: the arena, or, while host
  // addresses are allowed, the calling thread's stack where host-built module code keeps locals.
  bool Reachable(uint64_t address, uint64_t length) const;

  template <typename T>
  T Read(uint64_t address) {
    T value;
    std::memcpy(&value, Bytes(address, sizeof(T)), sizeof(T));
    return value;
  }
  template <typename T>
  void Write(uint64_t address, const T &value) {
    std::memcpy(Bytes(address, sizeof(T)), &value, sizeof(T));
  }
  // Reads or writes an address field of `width` bytes (4 or 8: the caller's pointer width).
  uint64_t ReadPointer(uint64_t address, int width);
  void WritePointer(uint64_t address, uint64_t value, int width);

  // Each allocation below is filled with kFreshMemoryFill.
  // Pages outside SMRAM, highest fit first. 0 when nothing fits below max_address.
  uint64_t AllocatePages(uint64_t pages, EFI_MEMORY_TYPE type, uint64_t max_address = 0xFFFFFFFF);
  bool FreePages(uint64_t address, uint64_t pages);
  // SMRAM pool: never freed by the modules, so a bump allocator with 8-byte alignment suffices.
  uint64_t AllocateSmramPool(uint64_t size);
  // Pages from SMRAM, for images loaded into SMM.
  uint64_t AllocateSmramPages(uint64_t pages);

  struct Allocation {
    uint64_t pages;
    EFI_MEMORY_TYPE type;
  };
  const std::map<uint64_t, Allocation> &Allocations() const { return allocations_; }
  // Every range of pages or SMRAM pool handed out since the board was built, freed ones
  // included, in order.
  struct Grant {
    uint64_t base;
    uint64_t bytes;
    EFI_MEMORY_TYPE type;
  };
  const std::vector<Grant> &Grants() const { return grants_; }
  // For an owner that carves its own pages further (the board's tables): a range handed out.
  void NoteGrant(uint64_t base, uint64_t bytes, EFI_MEMORY_TYPE type) {
    grants_.push_back({base, bytes, type});
  }
  EFI_MEMORY_TYPE TypeOf(uint64_t address) const;  // EfiBootServicesData when not allocated

  // Closed SMRAM, as code outside SMM sees it: the SMRAM handed out so far reads all ones, and
  // what is written there while closed is lost when it opens again.
  void CloseSmram();
  void OpenSmram();
  bool SmramClosed() const { return smram_closed_; }

 private:
  uint64_t Hand(uint64_t base, uint64_t bytes, EFI_MEMORY_TYPE type);  // fill, record, return base

  void *arena_ = nullptr;
  bool allow_host_addresses_ = false;
  std::map<uint64_t, Allocation> allocations_;  // by base address
  std::vector<Grant> grants_;
  struct Flash {
    uint64_t base, size;
    uint8_t *bytes;
  };
  std::vector<Flash> flash_;
  bool smram_closed_ = false;
  std::vector<uint8_t> hidden_pool_, hidden_pages_;  // SMRAM's bytes while it is closed
  uint64_t smram_pool_next_ = kSmramBase;
  uint64_t smram_pages_next_ = kSmramBase + kSmramSize;  // grows down, pool grows up
};

}  // namespace sim
