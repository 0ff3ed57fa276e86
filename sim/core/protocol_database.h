// A protocol database as the DXE core and the SMM foundation each keep one: installed interfaces
// by GUID in installation order, and the notifications registered for a GUID. What a notification
// is (an event to signal, module code to call) is the owner's business; the database hands back the
// ones an installation makes due.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "firmware/guid.h"

namespace sim {

struct ProtocolInstance {
  uint64_t handle;
  EFI_GUID guid;
  uint64_t interface;
};

struct ProtocolNotify {
  EFI_GUID guid;
  uint64_t target;  // an event (DXE) or an EFI_SMM_NOTIFY_FN in module code (SMM)
};

class ProtocolDatabase {
 public:
  // Records the installation; returns the targets registered for the GUID, in registration order.
  std::vector<uint64_t> Install(uint64_t handle, const EFI_GUID &guid, uint64_t interface);
  void RegisterNotify(const EFI_GUID &guid, uint64_t target) { notifies_.push_back({guid, target}); }
  // The interface of the n-th installation of a protocol (installation order), the first by default.
  std::optional<uint64_t> Locate(const EFI_GUID &guid, size_t instance = 0) const;
  // Takes every instance of a protocol out of the database, as if it was never installed.
  void Remove(const EFI_GUID &guid);
  size_t Count(const EFI_GUID &guid) const;
  const std::vector<ProtocolInstance> &Protocols() const { return protocols_; }
  const std::vector<ProtocolNotify> &Notifies() const { return notifies_; }

 private:
  std::vector<ProtocolInstance> protocols_;
  std::vector<ProtocolNotify> notifies_;
};

}  // namespace sim
