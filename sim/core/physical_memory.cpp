#include "sim/core/physical_memory.h"

#include <algorithm>

#include <pthread.h>
#include <sys/mman.h>

#include <cstdio>

#include "sim/core/fatal.h"

namespace sim {

namespace {
// " at 0x...(+0x...)": the range a failure names.
std::string RangeText(uint64_t address, uint64_t length) {
  // The longest text needs 6 + 16 + 5 + 16 + 1 characters and a terminator, 45 in all.
  char text[48];
  std::snprintf(text, sizeof text, " at 0x%llx (+0x%llx)", static_cast<unsigned long long>(address),
                static_cast<unsigned long long>(length));
  return text;
}
}  // namespace

PhysicalMemory::PhysicalMemory() {
  // NOREPLACE keeps the mapping from silently replacing one already there. Kernels that do not
  // know the flag may choose another address, so the result is compared with the wanted base,
  // which also catches MAP_FAILED.
  arena_ = mmap(reinterpret_cast<void *>(kArenaBase), kArenaSize, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (arena_ != reinterpret_cast<void *>(kArenaBase))
    Fatal("board memory", "cannot map the arena" + RangeText(kArenaBase, kArenaSize));
}

PhysicalMemory::~PhysicalMemory() { munmap(arena_, kArenaSize); }

bool PhysicalMemory::Contains(uint64_t address, uint64_t length) const {
  // The length is checked first so that the subtraction on the right cannot wrap, and no end
  // address is computed that could overflow.
  return address >= kArenaBase && length <= kArenaSize && address - kArenaBase <= kArenaSize - length;
}

bool PhysicalMemory::InSmram(uint64_t address, uint64_t length) const {
  return address >= kSmramBase && length <= kSmramSize && address - kSmramBase <= kSmramSize - length;
}

bool PhysicalMemory::OverlapsSmram(uint64_t address, uint64_t length) const {
  if (length == 0 || address >= kSmramBase + kSmramSize) return false;
  return address >= kSmramBase || kSmramBase - address < length;
}

bool PhysicalMemory::Reachable(uint64_t address, uint64_t length) const {
  if (Contains(address, length)) return true;
  if (!allow_host_addresses_) return false;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
  void *stack = nullptr;
  size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &stack, &size) == 0;
  pthread_attr_destroy(&attributes);
  // pthread_attr_getstack gives the lowest address of the stack, so the valid range runs upwards
  // from here.
  const uint64_t low = reinterpret_cast<uint64_t>(stack);
  return known && address >= low && length <= size && address - low <= size - length;
}

uint8_t *PhysicalMemory::Bytes(uint64_t address, uint64_t length) {
  for (const Flash &flash : flash_) {
    // Flash is not mapped at its board address in this process, so its addresses are translated
    // into the owner's buffer. The whole range must lie within one part.
    if (address >= flash.base && length <= flash.size && address - flash.base <= flash.size - length) {
      return flash.bytes + (address - flash.base);
    }
  }
  if (!Contains(address, length) && !(allow_host_addresses_ && address != 0))
    Fatal("board memory", "access outside physical memory" + RangeText(address, length));
  return reinterpret_cast<uint8_t *>(address);
}

uint64_t PhysicalMemory::ReadPointer(uint64_t address, int width) {
  return width == 4 ? Read<uint32_t>(address) : Read<uint64_t>(address);
}

void PhysicalMemory::WritePointer(uint64_t address, uint64_t value, int width) {
  if (width == 4) {
    Write<uint32_t>(address, static_cast<uint32_t>(value));
  } else {
    Write<uint64_t>(address, value);
  }
}

// Tries the range just below `candidate` and, on a conflict, moves down to the base of the
// allocation in the way. With the arena empty, two pages land at 0x177FE000; one more page then
// conflicts at 0x177FF000 and lands at 0x177FD000.
uint64_t PhysicalMemory::AllocatePages(uint64_t pages, EFI_MEMORY_TYPE type, uint64_t max_address) {
  if (pages == 0 || pages > kArenaSize / kPageSize) return 0;
  const uint64_t bytes = pages * kPageSize;
  // Search downwards from the highest usable address, as firmware allocators do.
  uint64_t top = kSmramBase;
  // Rounds down so that the last page lies wholly within the limit: 0x12345678 gives a top of
  // 0x12345000.
  if (max_address + 1 < top) top = (max_address + 1) & ~(kPageSize - 1);
  uint64_t candidate = top;
  while (candidate >= kArenaBase + bytes) {
    const uint64_t base = candidate - bytes;
    auto next = allocations_.lower_bound(base + bytes);  // first allocation at or after our end
    bool overlaps = false;
    uint64_t lowest_conflict = base;
    if (next != allocations_.begin()) {
      auto prev = std::prev(next);
      // Allocations are disjoint and sorted, so if the nearest one below our end stops at or
      // before `base`, the earlier ones do too.
      if (prev->first + prev->second.pages * kPageSize > base) {
        overlaps = true;
        lowest_conflict = prev->first;
      }
    }
    if (!overlaps) {
      allocations_[base] = {pages, type};
      return Hand(base, bytes, type);
    }
    candidate = lowest_conflict;
  }
  return 0;
}

// Only a whole allocation can be freed, by its base and exact page count. Its grant stays
// recorded.
bool PhysicalMemory::FreePages(uint64_t address, uint64_t pages) {
  auto it = allocations_.find(address);
  if (it == allocations_.end() || it->second.pages != pages) return false;
  allocations_.erase(it);
  return true;
}

uint64_t PhysicalMemory::AllocateSmramPool(uint64_t size) {
  // Rounding keeps the next address 8-byte aligned: 13 bytes take 16. A size of zero is refused
  // below.
  const uint64_t rounded = (size + 7) & ~uint64_t(7);
  if (rounded == 0 || smram_pool_next_ + rounded > smram_pages_next_) return 0;
  const uint64_t address = smram_pool_next_;
  smram_pool_next_ += rounded;
  return Hand(address, rounded, EfiRuntimeServicesData);
}

uint64_t PhysicalMemory::AllocateSmramPages(uint64_t pages) {
  const uint64_t bytes = pages * kPageSize;
  if (pages == 0 || smram_pages_next_ - bytes < smram_pool_next_) return 0;
  smram_pages_next_ -= bytes;
  return Hand(smram_pages_next_, bytes, kSmramCode);
}

uint64_t PhysicalMemory::Hand(uint64_t base, uint64_t bytes, EFI_MEMORY_TYPE type) {
  std::memset(Bytes(base, bytes), kFreshMemoryFill, bytes);
  grants_.push_back({base, bytes, type});
  return base;
}

void PhysicalMemory::CloseSmram() {
  // A second close would otherwise save the 0xFF fill over the hidden bytes, and the real contents
  // would be lost.
  if (smram_closed_) return;
  smram_closed_ = true;
  uint8_t *smram = Bytes(kSmramBase, kSmramSize);
  uint8_t *pages = smram + (smram_pages_next_ - kSmramBase), *top = smram + kSmramSize;
  // Only the used ends are saved and masked; the gap between the cursors is left alone.
  hidden_pool_.assign(smram, smram + (smram_pool_next_ - kSmramBase));
  hidden_pages_.assign(pages, top);
  std::fill(smram, smram + hidden_pool_.size(), 0xFF);
  std::fill(pages, top, 0xFF);
}

void PhysicalMemory::OpenSmram() {
  // Without this, opening twice would copy old bytes over whatever was written since the first
  // opening.
  if (!smram_closed_) return;
  smram_closed_ = false;
  uint8_t *smram = Bytes(kSmramBase, kSmramSize);
  std::copy(hidden_pool_.begin(), hidden_pool_.end(), smram);
  // Placed by the saved size, not by the cursor, which may have moved down if pages were allocated
  // while closed.
  std::copy(hidden_pages_.begin(), hidden_pages_.end(), smram + kSmramSize - hidden_pages_.size());
}

EFI_MEMORY_TYPE PhysicalMemory::TypeOf(uint64_t address) const {
  // Finds the first allocation above the address; the one before it is the only one that can hold
  // it.
  auto it = allocations_.upper_bound(address);
  if (it == allocations_.begin()) return EfiBootServicesData;
  --it;
  if (address < it->first + it->second.pages * kPageSize) return it->second.type;
  return EfiBootServicesData;
}

}  // namespace sim
