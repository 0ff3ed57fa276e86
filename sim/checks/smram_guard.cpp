/*
 * Detects SMRAM changes and leaks by comparing the state before a run with the state after it. The
 * constructor plants the canaries, copies SMRAM and notes how many grants exist; Changes can then
 * be called after a run, compares SMRAM with the copy and searches memory outside SMRAM and the
 * vault's entries for the canaries. The grant count ties the two together, since memory granted
 * later counts as the run's own.
 */
#include "sim/checks/smram_guard.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "hostlib/guid_text.h"
#include "hostlib/hex_text.h"
#include "sim/board.h"
#include "sim/checks/smram_snapshot.h"

namespace sim {

namespace {

constexpr uint64_t kCanaryPlaces[] = {kSmramBase, kSmramBase + kSmramSize / 2, kSmramBase + kSmramSize - 16};
constexpr size_t kCanaryBytes = 16;

// Each byte mixes its position and the canary's index, cut to eight bits: byte 2 of canary 1 is
// 0xC3 ^ 0x6A ^ 0x5B = 0xF2. The index term differs between the canaries, so a match tells which
// place the bytes came from.
std::vector<uint8_t> Canary(size_t index) {
  std::vector<uint8_t> bytes(kCanaryBytes);
  for (size_t i = 0; i < kCanaryBytes; ++i) bytes[i] = uint8_t(0xC3 ^ (i * 0x35) ^ (index * 0x5B));
  return bytes;
}

std::string Hex(uint64_t value) { return hostlib::LowerHex(value); }

}  // namespace

SmramGuard::SmramGuard(Board &board) : board_(board) {
  for (size_t i = 0; i < std::size(kCanaryPlaces); ++i) {
    const std::vector<uint8_t> canary = Canary(i);
    std::copy(canary.begin(), canary.end(), board.memory().Bytes(kCanaryPlaces[i], kCanaryBytes));
  }
  // Copied after planting, so the canaries belong to the expected state and are not reported as
  // changes.
  smram_ = SmramBytes(board);
  static const uint8_t zeros[kPageSize] = {};
  for (size_t page = 0; page < kSmramSize; page += kPageSize)
    zero_pages_.push_back(std::memcmp(smram_.data() + page, zeros, kPageSize) == 0);
  grants_ = board.memory().Grants().size();
}

std::vector<std::string> SmramGuard::Changes(
    const std::vector<std::pair<uint64_t, uint64_t>> &also_search) const {
  std::vector<std::string> changes;
  PhysicalMemory &memory = board_.memory();
  const uint8_t *now = memory.Bytes(kSmramBase, kSmramSize);
  const std::vector<std::pair<uint64_t, uint64_t>> own = OwnSmramRanges(board_, grants_);
  auto allowed = [&](size_t offset) {
    const uint64_t address = kSmramBase + offset;
    // Subtracting the base first avoids computing the range's end, which could overflow.
    return std::any_of(own.begin(), own.end(),
                       [&](const auto &r) { return address >= r.first && address - r.first < r.second; });
  };
  static const uint8_t zeros[kPageSize] = {};
  for (size_t page = 0; page < kSmramSize; page += kPageSize) {
    const uint8_t *before = zero_pages_[page / kPageSize] ? zeros : smram_.data() + page;
    if (std::memcmp(now + page, before, kPageSize) == 0) continue;
    for (size_t i = page; i < page + kPageSize;) {
      if (now[i] == smram_[i] || allowed(i)) {
        ++i;
        continue;
      }
      // A run stops at the page's end, so eight changed bytes centred on a page boundary give two
      // lines of 4 bytes each.
      size_t end = i;
      while (end < page + kPageSize && now[end] != smram_[end] && !allowed(end)) ++end;
      changes.push_back("SMRAM changed at " + Hex(kSmramBase + i) + " (" + std::to_string(end - i) +
                        " bytes)");
      i = end;
    }
  }
  auto search = [&](const uint8_t *bytes, size_t length, const std::string &where, uint64_t base) {
    for (size_t c = 0; c < std::size(kCanaryPlaces); ++c) {
      const std::vector<uint8_t> canary = Canary(c);
      const void *found = memmem(bytes, length, canary.data(), canary.size());
      if (found == nullptr) continue;
      const std::string change = "canary from " + Hex(kCanaryPlaces[c]) + " found in " + where + " " +
                                 Hex(base + uint64_t(static_cast<const uint8_t *>(found) - bytes));
      // Ranges may overlap and lead to the same address; it is reported once.
      if (std::find(changes.begin(), changes.end(), change) == changes.end()) changes.push_back(change);
    }
  };
  std::set<std::pair<uint64_t, uint64_t>> ranges;
  for (const PhysicalMemory::Grant &grant : memory.Grants()) {
    // Only grants that end at or below SMRAM's first byte are searched, because SMRAM itself holds
    // the canaries.
    if (grant.base + grant.bytes <= kSmramBase) ranges.insert({grant.base, grant.bytes});
  }
  for (const auto &[base, length] : also_search) {
    if (memory.Contains(base, length) && !memory.InSmram(base, length)) ranges.insert({base, length});
  }
  for (const auto &[base, length] : ranges) search(memory.Bytes(base, length), length, "memory at", base);
  for (const VaultEntry &entry : board_.vault().Entries())
    search(entry.bytes.data(), entry.bytes.size(),
           "vault entry " + hostlib::GuidText(entry.guid) + " at offset", 0);
  return changes;
}

}  // namespace sim
