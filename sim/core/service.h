// How the board offers a service to module code. A service is written once, as a plain function
// `uint64_t Impl(Parts &, A...)` whose arguments are uint8_t, uint16_t, uint32_t, uint64_t or Addr
// (an address, as wide as the caller's pointers). `Parts` is the object that owns the service (the
// DXE core, the vault, ...): it holds the parts the service uses, and is bound to the service when
// its table is built, so no service reaches the rest of the board. Service<Impl> derives from it
// both the EFIAPI thunk that the native back-end puts into tables and the handler that the image
// back-end calls with the arguments it read from the emulated registers and stack.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>

#include "firmware/base_types.h"

namespace sim {

enum class Addr : uint64_t {};
// The address as a plain number, for reaching board memory with it.
inline uint64_t Raw(Addr address) { return static_cast<uint64_t>(address); }

// Hands out a call's arguments in order, each at its declared size.
class ArgReader {
 public:
  virtual ~ArgReader() = default;
  // bytes is 1, 2, 4 or 8; pointer marks an address argument, whose width is the caller's.
  virtual uint64_t Next(int bytes, bool pointer) = 0;
};

// The arguments of a native call, already one 64-bit value each.
class ArrayArgReader final : public ArgReader {
 public:
  explicit ArrayArgReader(const uint64_t *values) : values_(values) {}
  uint64_t Next(int bytes, bool) override {
    const uint64_t value = values_[index_++];
    return bytes == 8 ? value : value & ((uint64_t(1) << (8 * bytes)) - 1);
  }

 private:
  const uint64_t *values_;
  int index_ = 0;
};

struct ServiceEntry {
  const char *name = nullptr;
  uint64_t (*handler)(void *parts, ArgReader &) = nullptr;
  uint64_t native_address = 0;
  void *parts = nullptr;  // what the service was bound to, handed to `handler`
};

// The parts of a service that needs none (a table's "unsupported" members).
struct NoParts {};

template <typename T>
T TakeArg(ArgReader &reader) {
  if constexpr (std::is_same_v<T, Addr>) {
    return Addr(reader.Next(8, true));
  } else {
    static_assert(std::is_integral_v<T> && std::is_unsigned_v<T>, "service arguments are unsigned or Addr");
    return T(reader.Next(int(sizeof(T)), false));
  }
}

template <typename T>
using NativeArg = std::conditional_t<std::is_same_v<T, Addr>, uint64_t, T>;

// Defined in board.cpp, the thunk layer: the native thunks forward to the one active board, which
// runs the service through its registry (call log, fault injection) in the caller's mode.
uint64_t InvokeOnActiveBoard(const ServiceEntry &entry, ArgReader &reader);

template <auto Impl>
struct Service;

template <typename PartsType, typename... Args, uint64_t (*Impl)(PartsType &, Args...)>
struct Service<Impl> {
  using Parts = PartsType;
  static uint64_t Handle(void *parts, ArgReader &reader) {
    std::tuple<Args...> args{TakeArg<Args>(reader)...};  // braces: read left to right
    Parts &bound = *static_cast<Parts *>(parts);
    return std::apply([&bound](Args... values) { return Impl(bound, values...); }, args);
  }
  static EFIAPI uint64_t Native(NativeArg<Args>... values) {
    const uint64_t raw[] = {uint64_t(values)..., 0};
    ArrayArgReader reader(raw);
    return InvokeOnActiveBoard(entry, reader);
  }
  static inline ServiceEntry entry{nullptr, &Handle, 0};
};

// A service ready to be bound under a name to its parts: its entry and its native thunk. Binding
// it (see ServiceRegistry) gives the address module code calls.
struct BoundService {
  ServiceEntry *entry;
  uint64_t native_address;
  const char *name;
  void *parts;
};

template <auto Impl>
BoundService ServiceOf(const char *name, typename Service<Impl>::Parts &parts) {
  return {&Service<Impl>::entry, reinterpret_cast<uint64_t>(&Service<Impl>::Native), name,
          const_cast<void *>(static_cast<const void *>(&parts))};
}

}  // namespace sim
