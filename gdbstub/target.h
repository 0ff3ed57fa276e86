// What the GDB stub debugs, seen as GDB's remote protocol needs it: the registers of one processor,
// memory as that processor sees it now, breakpoints and watchpoints. The stub knows nothing of
// how the processor runs; whoever runs it calls the stub when a stop condition holds.
#pragma once

#include <cstdint>
#include <vector>

namespace gdbstub {

enum class Arch : uint8_t { kX86_64, kI386 };

// The kinds of GDB's Z packets: software and hardware breakpoints, watchpoints on writes, reads
// and either.
enum class PointKind : uint8_t { kSoftware = 0, kHardware = 1, kWrite = 2, kRead = 3, kAccess = 4 };

class Target {
 public:
  virtual ~Target() = default;
  virtual Arch arch() const = 0;
  // Register `number` in the target description's order; false when it cannot be read or written.
  virtual bool ReadRegister(int number, uint64_t &value) = 0;
  virtual bool WriteRegister(int number, uint64_t value) = 0;
  // Memory as the processor sees it in its current mode; false for any byte it cannot reach.
  virtual bool ReadMemory(uint64_t address, uint64_t length, std::vector<uint8_t> &bytes) = 0;
  virtual bool WriteMemory(uint64_t address, const std::vector<uint8_t> &bytes) = 0;
  // False when the point cannot be set (or was not set, for a removal).
  virtual bool InsertPoint(PointKind kind, uint64_t address, uint64_t length) = 0;
  virtual bool RemovePoint(PointKind kind, uint64_t address, uint64_t length) = 0;
};

}  // namespace gdbstub
