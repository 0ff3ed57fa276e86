// Every service the board offers to module code, in the order they were bound (a service's index
// is its trap on the image back-end), and what calling them did: the call log and fault injection.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firmware/guid.h"
#include "sim/core/access_log.h"
#include "sim/core/backend.h"
#include "sim/core/service.h"

namespace sim {

// A service call as the board saw it, for tests that assert the traffic between module and board.
struct ServiceCall {
  std::string name;
  uint64_t result;
  CpuMode mode;
  std::optional<EFI_GUID> subject;  // the protocol a lookup, install or notification named
  // Where it lies among the accesses: the access log held this many entries when the call was
  // made, so it came after those and before any later one (its own service's accesses included).
  size_t access_position = 0;
  // The address the call returns to in module code, where the back-end knows it; 0 otherwise.
  uint64_t caller = 0;
  // The arguments as the service took them, in order, each at its declared size (an address as
  // wide as the caller's pointers); none when an injected failure answered instead.
  std::vector<uint64_t> args;
};

class ServiceRegistry {
 public:
  // `backend` gives the addresses module code calls; `log` places each call among the accesses.
  ServiceRegistry(Backend &backend, const AccessLog &log) : backend_(backend), log_(log) {}

  // Binds a service to its parts: the address to put into a table for module code to call.
  uint64_t Bind(const BoundService &service);
  const ServiceEntry *At(int index) const;

  // Runs a service for either back-end, called in `mode`: fault injection first, then the service.
  uint64_t Invoke(const ServiceEntry &entry, ArgReader &reader, CpuMode mode);
  const std::vector<ServiceCall> &Calls() const { return calls_; }
  size_t CountCalls(const std::string &name) const;
  uint64_t TotalCalls() const { return total_calls_; }
  // A service that takes a protocol GUID names it here, so the call log can tell lookups apart.
  void NoteSubject(const EFI_GUID &guid) { subject_ = guid; }

  // The next `count` calls of the named service fail with `status` without running.
  void FailService(const std::string &name, uint64_t status, int count = 1);
  // The k-th service call from now (1-based, any service) fails with `status`.
  void FailNthCall(uint64_t k, uint64_t status);

 private:
  Backend &backend_;
  const AccessLog &log_;
  std::vector<const ServiceEntry *> entries_;
  std::vector<ServiceCall> calls_;
  std::map<std::string, std::deque<uint64_t>> failures_;
  std::map<uint64_t, uint64_t> nth_failures_;  // absolute call number -> status
  uint64_t total_calls_ = 0;
  std::optional<EFI_GUID> subject_;
};

}  // namespace sim
