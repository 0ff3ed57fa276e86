// Every port and register access the modules make, in order, with its width and value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Access {
  enum Kind : uint8_t { kPortRead, kPortWrite, kMemoryRead, kMemoryWrite };
  Kind kind;
  uint64_t address;  // port number or physical address
  uint8_t width;     // bytes: 1, 2 or 4
  uint32_t value;
  bool operator==(const Access &) const = default;
};

std::string Describe(const Access &access);

class AccessLog {
 public:
  void Record(const Access &access) { entries_.push_back(access); }
  const std::vector<Access> &Entries() const { return entries_; }
  void Clear() { entries_.clear(); }

 private:
  std::vector<Access> entries_;
};

// Shorthands for expected sequences in tests.
inline Access PortRead(uint16_t port, uint8_t width, uint32_t value) {
  return {Access::kPortRead, port, width, value};
}
inline Access PortWrite(uint16_t port, uint8_t width, uint32_t value) {
  return {Access::kPortWrite, port, width, value};
}
inline Access MemRead(uint64_t address, uint8_t width, uint32_t value) {
  return {Access::kMemoryRead, address, width, value};
}
inline Access MemWrite(uint64_t address, uint8_t width, uint32_t value) {
  return {Access::kMemoryWrite, address, width, value};
}

}  // namespace sim
