/*
 * Copies the pages behind the existing grants when a watch is made, then compares board memory
 * with those copies, or with zeros for pages not granted by then. A difference counts as stray
 * unless its address lies in a permitted range or in a grant added since. The watch keeps a
 * reference to the memory, which must outlive it, and it has to be made before the code under test
 * runs.
 */
#include "sim/checks/memory_watch.h"

#include <cstdio>
#include <cstring>

namespace sim {

namespace {
const uint8_t kZeroPage[kPageSize] = {};
}  // namespace

MemoryWatch::MemoryWatch(PhysicalMemory &memory) : memory_(memory), grants_at_start_(memory.Grants().size()) {
  for (const auto &grant : memory.Grants()) {
    // A grant may begin inside a page, so its base is rounded down to take the whole page. Grants
    // that share a page cause one copy.
    const uint64_t first = grant.base & ~(kPageSize - 1);
    for (uint64_t page = first; page < grant.base + grant.bytes; page += kPageSize) {
      if (pages_.count(page) != 0) continue;
      const uint8_t *bytes = memory.Bytes(page, kPageSize);
      pages_[page].assign(bytes, bytes + kPageSize);
    }
  }
}

void MemoryWatch::Permit(uint64_t base, uint64_t length) { permitted_.push_back({base, base + length}); }

bool MemoryWatch::Permitted(uint64_t address) const {
  for (const auto &[begin, end] : permitted_) {
    if (address >= begin && address < end) return true;
  }
  const auto &grants = memory_.Grants();
  // Grants from this index on are the ones added after the watch was made, which holds only while
  // the list grows at its end.
  for (size_t i = grants_at_start_; i < grants.size(); ++i) {
    if (address >= grants[i].base && address < grants[i].base + grants[i].bytes) return true;
  }
  return false;
}

// True only if a single range covers the whole page. A page covered by two ranges together gives
// false here, and Strays then clears its bytes one by one through Permitted.
bool MemoryWatch::PagePermitted(uint64_t page) const {
  auto covers = [page](uint64_t begin, uint64_t end) { return begin <= page && page + kPageSize <= end; };
  for (const auto &[begin, end] : permitted_) {
    if (covers(begin, end)) return true;
  }
  const auto &grants = memory_.Grants();
  for (size_t i = grants_at_start_; i < grants.size(); ++i) {
    if (covers(grants[i].base, grants[i].base + grants[i].bytes)) return true;
  }
  return false;
}

std::vector<StrayWrite> MemoryWatch::Strays(size_t limit) const {
  std::vector<StrayWrite> strays;
  const uint64_t first = scan_begin_ & ~(kPageSize - 1);
  for (uint64_t page = first; page < scan_end_ && strays.size() < limit; page += kPageSize) {
    const auto known = pages_.find(page);
    const uint8_t *before = known == pages_.end() ? kZeroPage : known->second.data();
    const uint8_t *now = memory_.Bytes(page, kPageSize);
    if (std::memcmp(before, now, kPageSize) == 0 || PagePermitted(page)) continue;
    for (uint64_t i = 0; i < kPageSize && strays.size() < limit; ++i) {
      if (before[i] != now[i] && !Permitted(page + i)) strays.push_back({page + i, before[i], now[i]});
    }
  }
  return strays;
}

std::string MemoryWatch::Describe(const std::vector<StrayWrite> &strays) {
  std::string text;
  for (const auto &stray : strays) {
    char line[80];
    std::snprintf(line, sizeof line, "0x%llx: %02x -> %02x\n", static_cast<unsigned long long>(stray.address),
                  stray.before, stray.after);
    text += line;
  }
  return text;
}

}  // namespace sim
