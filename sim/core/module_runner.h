// Module code on the board: the loaded copies, and calls into them in a processor mode.
// Notifications that become due while module code runs are queued and run when the outermost call
// ends, as a firmware core runs them at its own return.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/core/backend.h"
#include "sim/core/board_data.h"
#include "sim/core/physical_memory.h"

namespace sim {

class ModuleRunner {
 public:
  // `board` is what the back-end is handed; image handles come from `data`; SMRAM in `memory`
  // is closed while code runs outside SMM.
  ModuleRunner(Board &board, Backend &backend, BoardData &data, PhysicalMemory &memory)
      : board_(board), backend_(backend), data_(data), memory_(memory) {}

  const LoadedModule &Load(ModuleKind kind, CpuMode mode);
  const LoadedModule &LoadFromVolume(ModuleKind kind, CpuMode mode, const VolumeImage &image);
  const std::deque<LoadedModule> &Modules() const { return modules_; }
  uint64_t Symbol(const LoadedModule &module, const char *name) { return backend_.Symbol(module, name); }

  // What a call answers once the board has stopped.
  static constexpr uint64_t kStopped = ~uint64_t(0);
  // Calls module code in `mode`; notifications that became due run when the outermost call ends.
  // SMM code called outside SMM stops the board instead (see fault()).
  uint64_t Call(uint64_t function, const std::vector<uint64_t> &args, CpuMode mode);
  CpuMode mode() const { return mode_; }
  // For board-side drivers that call the board's services as module code in `mode` would (the
  // fuzzers): sets the mode outside module calls and answers the one it replaces.
  CpuMode SetMode(CpuMode mode) {
    const CpuMode saved = mode_;
    mode_ = mode;
    return saved;
  }
  // Why the board stopped running module code, empty while it runs.
  const std::string &fault() const { return fault_; }
  // Queues a module notification call, run at the next dispatch.
  void Queue(uint64_t function, std::vector<uint64_t> args, CpuMode mode);
  // Runs notifications due now (also done after every outermost module call).
  void DispatchPending();

 private:
  const LoadedModule &Add(LoadedModule module);
  struct PendingCall {
    uint64_t function;
    std::vector<uint64_t> args;
    CpuMode mode;
  };

  Board &board_;
  Backend &backend_;
  BoardData &data_;
  PhysicalMemory &memory_;
  std::deque<LoadedModule> modules_;  // a deque: the references Load hands out stay valid
  CpuMode mode_ = CpuMode::kNormal;
  int call_depth_ = 0;
  std::deque<PendingCall> pending_;
  std::string fault_;
};

}  // namespace sim
