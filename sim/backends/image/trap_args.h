// A board service's arguments as module code left them when it called a service trap: ms_abi
// registers (RCX, RDX, R8, R9) and then stack slots on x86-64; cdecl stack slots on IA-32, where an
// address takes one 4-byte slot and a 64-bit value two.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>

#include "sim/core/service.h"

namespace sim::image {

class TrapArgReader final : public ArgReader {
 public:
  // `sp` is the stack pointer at the trap: it points at the caller's return address.
  TrapArgReader(uc_engine *uc, bool x64, uint64_t sp) : uc_(uc), x64_(x64), sp_(sp) {}
  uint64_t Next(int bytes, bool pointer) override;

 private:
  uc_engine *uc_;
  bool x64_;
  uint64_t sp_;
  int index_ = 0;        // x86-64: argument number
  uint64_t offset_ = 0;  // IA-32: bytes of arguments read so far
};

}  // namespace sim::image
