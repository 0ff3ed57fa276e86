// A table of services in board memory, as a protocol interface or a services table lays them out:
// pointer-wide members at byte offsets from the table's base. Members nothing is bound to answer
// "unsupported", so module code that calls one gets a status rather than a jump to 0.
//   ServiceTable(services, memory, base)
//       .Unsupported<"PcdUnsupported">(0, sizeof(PCD_PROTOCOL))
//       .Bind<&Get32>(offsetof(PCD_PROTOCOL, Get32), "PcdGet32");
// Services are bound in the order the calls name them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "firmware/status.h"
#include "sim/core/physical_memory.h"
#include "sim/core/service.h"
#include "sim/core/service_registry.h"

namespace sim {

// A service's name as a template argument, so that each table gets an "unsupported" service of its
// own and the call log names the table whose member was called.
template <size_t N>
struct ServiceName {
  constexpr ServiceName(const char (&text)[N]) { std::copy_n(text, N, chars); }
  char chars[N];
};

template <ServiceName kName>
uint64_t Unsupported(Board &) {
  return EFI_UNSUPPORTED;
}

class ServiceTable {
 public:
  // `width` is the pointer width of the module code that reads the table (4 for IA-32 PEI code).
  ServiceTable(ServiceRegistry &services, PhysicalMemory &memory, uint64_t base, int width = 8)
      : services_(services), memory_(memory), base_(base), width_(width) {}

  // Every member in [first, end) answers with `unsupported` until a service is bound to it.
  ServiceTable &Unsupported(const BoundService &unsupported, uint64_t first, uint64_t end);
  // The same for members that lie apart, between data members.
  ServiceTable &Unsupported(const BoundService &unsupported, std::initializer_list<uint64_t> members);
  template <ServiceName kName>
  ServiceTable &Unsupported(uint64_t first, uint64_t end) {
    return Unsupported(ServiceOf<&sim::Unsupported<kName>>(kName.chars), first, end);
  }
  template <ServiceName kName>
  ServiceTable &Unsupported(std::initializer_list<uint64_t> members) {
    return Unsupported(ServiceOf<&sim::Unsupported<kName>>(kName.chars), members);
  }

  ServiceTable &Bind(uint64_t offset, const BoundService &service);
  template <auto Impl>
  ServiceTable &Bind(uint64_t offset, const char *name) {
    return Bind(offset, ServiceOf<Impl>(name));
  }

 private:
  void Put(uint64_t offset, uint64_t address) { memory_.WritePointer(base_ + offset, address, width_); }

  ServiceRegistry &services_;
  PhysicalMemory &memory_;
  uint64_t base_;
  int width_;
};

}  // namespace sim
