// A table of services in board memory, as a protocol interface or a services table lays them out:
// pointer-wide members at byte offsets from the table's base, every service bound to the parts of
// the one object that owns the table. Members nothing is bound to answer "unsupported", so module
// code that calls one gets a status rather than a jump to 0.
//   ServiceTable(services, memory, base, *this)
//       .Unsupported<"PcdUnsupported">(0, sizeof(PCD_PROTOCOL))
//       .Bind<&Get32>(offsetof(PCD_PROTOCOL, Get32), "PcdGet32");
// Services are bound in the order the calls name them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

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
uint64_t Unsupported(NoParts &) {
  return EFI_UNSUPPORTED;
}

inline NoParts kNoParts;

template <typename Parts>
class ServiceTable {
 public:
  // `width` is the pointer width of the module code that reads the table (4 for IA-32 PEI code).
  ServiceTable(ServiceRegistry &services, PhysicalMemory &memory, uint64_t base, Parts &parts, int width = 8)
      : services_(services), memory_(memory), base_(base), parts_(parts), width_(width) {}

  // Every member in [first, end) answers with `unsupported` until a service is bound to it.
  ServiceTable &Unsupported(const BoundService &unsupported, uint64_t first, uint64_t end) {
    const uint64_t address = services_.Bind(unsupported);
    for (uint64_t offset = first; offset < end; offset += uint64_t(width_)) Put(offset, address);
    return *this;
  }
  // The same for members that lie apart, between data members.
  ServiceTable &Unsupported(const BoundService &unsupported, std::initializer_list<uint64_t> members) {
    const uint64_t address = services_.Bind(unsupported);
    for (uint64_t offset : members) Put(offset, address);
    return *this;
  }
  template <ServiceName kName>
  ServiceTable &Unsupported(uint64_t first, uint64_t end) {
    return Unsupported(ServiceOf<&sim::Unsupported<kName>>(kName.chars, kNoParts), first, end);
  }
  template <ServiceName kName>
  ServiceTable &Unsupported(std::initializer_list<uint64_t> members) {
    return Unsupported(ServiceOf<&sim::Unsupported<kName>>(kName.chars, kNoParts), members);
  }

  // Binds `Impl`, a service of this table's parts, to the member at `offset`.
  template <auto Impl>
  ServiceTable &Bind(uint64_t offset, const char *name) {
    static_assert(std::is_same_v<typename Service<Impl>::Parts, Parts>, "a table's services share its parts");
    Put(offset, services_.Bind(ServiceOf<Impl>(name, parts_)));
    return *this;
  }

 private:
  void Put(uint64_t offset, uint64_t address) { memory_.WritePointer(base_ + offset, address, width_); }

  ServiceRegistry &services_;
  PhysicalMemory &memory_;
  uint64_t base_;
  Parts &parts_;
  int width_;
};

}  // namespace sim
