// The PCD database: 64-bit values by token number, 0 for a token never set, and the PCD protocol
// that reaches them, installed in the DXE protocol database.
#pragma once

#include <cstdint>
#include <map>

namespace sim {

class DxeCore;

class PcdDatabase {
 public:
  // Builds PCD_PROTOCOL in the DXE core's memory and installs it in its database; done once.
  void Install(DxeCore &dxe);
  uint64_t protocol() const { return protocol_; }

  void Set(uint64_t token, uint64_t value) { values_[token] = value; }
  uint64_t Get(uint64_t token) const;
  bool IsSet(uint64_t token) const { return values_.count(token) != 0; }

 private:
  uint64_t protocol_ = 0;
  std::map<uint64_t, uint64_t> values_;
};

}  // namespace sim
