/*
 * Keeps installations and notifications in two vectors scanned from the front, so insertion order
 * decides both lookup and notification order. Install only reports the due targets and calls
 * nothing itself. Removing a protocol leaves its notifications registered.
 */
#include "sim/core/protocol_database.h"

namespace sim {

std::vector<uint64_t> ProtocolDatabase::Install(uint64_t handle, const EFI_GUID &guid, uint64_t interface) {
  protocols_.push_back({handle, guid, interface});
  std::vector<uint64_t> due;
  for (const ProtocolNotify &notify : notifies_) {
    if (GuidEquals(notify.guid, guid)) due.push_back(notify.target);
  }
  return due;
}

std::optional<uint64_t> ProtocolDatabase::Locate(const EFI_GUID &guid, size_t instance) const {
  size_t seen = 0;
  for (const auto &installed : protocols_) {
    // The counter advances only on a GUID match. With A, B, A installed, instance 1 of A is the
    // third entry.
    if (GuidEquals(installed.guid, guid) && seen++ == instance) return installed.interface;
  }
  return std::nullopt;
}

void ProtocolDatabase::Remove(const EFI_GUID &guid) {
  std::erase_if(protocols_,
                [&guid](const ProtocolInstance &instance) { return GuidEquals(instance.guid, guid); });
}

size_t ProtocolDatabase::Count(const EFI_GUID &guid) const {
  size_t count = 0;
  for (const auto &instance : protocols_) count += GuidEquals(instance.guid, guid);
  return count;
}

}  // namespace sim
