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
  // The module code that made it, where the back-end knows (the log's code address then); 0 else.
  uint64_t pc = 0;
  // No memory or device answered: the read found all ones, the write went nowhere.
  bool absent = false;
  // The same traffic, whichever instruction made it.
  bool operator==(const Access &other) const {
    return kind == other.kind && address == other.address && width == other.width && value == other.value;
  }
};

std::string Describe(const Access &access);

class AccessLog {
 public:
  void Record(Access access) {
    access.pc = code_address_;
    entries_.push_back(access);
  }
  const std::vector<Access> &Entries() const { return entries_; }
  void Clear() { entries_.clear(); }

  // The module code running now, for the accesses and service calls it makes: a back-end that
  // knows it sets it (the image back-end: the instruction, or the return address of a service
  // trap) and sets 0 again when the call into module code ends. 0: not known.
  void SetCodeAddress(uint64_t address) { code_address_ = address; }
  uint64_t code_address() const { return code_address_; }

 private:
  std::vector<Access> entries_;
  uint64_t code_address_ = 0;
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
