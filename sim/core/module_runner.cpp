#include "sim/core/module_runner.h"

#include <cstdio>

namespace sim {

const LoadedModule &ModuleRunner::Load(ModuleKind kind, CpuMode mode) {
  return Add(backend_.Load(board_, kind, mode));
}

const LoadedModule &ModuleRunner::LoadFromVolume(ModuleKind kind, CpuMode mode, const VolumeImage &image) {
  return Add(backend_.LoadFromVolume(board_, kind, mode, image));
}

const LoadedModule &ModuleRunner::Add(LoadedModule module) {
  module.image_handle = data_.NewHandle();
  module.id = int(modules_.size());
  modules_.push_back(module);
  return modules_.back();
}

uint64_t ModuleRunner::Call(uint64_t function, const std::vector<uint64_t> &args, CpuMode mode) {
  if (!fault_.empty()) return kStopped;
  // Code in SMRAM runs only in SMM: a call or a notification of an SMM copy from outside SMM is a
  // firmware fault, which a real platform would meet as a jump into closed SMRAM. It stops the
  // board: nothing runs from then on.
  if (mode != CpuMode::kSmm) {
    for (const LoadedModule &module : modules_) {
      if (module.mode != CpuMode::kSmm || !backend_.Holds(module, function)) continue;
      const symbolizer::SourcePlace place = backend_.SourceAt(function);
      fault_ =
          "SMM code " + (place.Known() ? place.Text() : backend_.RoutineAt(function)) + " called outside SMM";
      std::fprintf(stderr, "module runner: %s; the board stops\n", fault_.c_str());
      pending_.clear();
      return kStopped;
    }
  }
  // Outside SMM, SMRAM is closed for the length of the call (and open again for one in SMM).
  PhysicalMemory &memory = memory_;
  const bool was_closed = memory.SmramClosed();
  if (mode == CpuMode::kSmm) {
    memory.OpenSmram();
  } else {
    memory.CloseSmram();
  }
  const CpuMode saved = mode_;
  mode_ = mode;
  ++call_depth_;
  const uint64_t result = backend_.Call(board_, function, args);
  --call_depth_;
  mode_ = saved;
  if (was_closed) {
    memory.CloseSmram();
  } else {
    memory.OpenSmram();
  }
  if (call_depth_ == 0) DispatchPending();
  return result;
}

void ModuleRunner::Queue(uint64_t function, std::vector<uint64_t> args, CpuMode mode) {
  pending_.push_back({function, std::move(args), mode});
}

void ModuleRunner::DispatchPending() {
  if (call_depth_ != 0 || !fault_.empty()) return;
  while (!pending_.empty()) {
    PendingCall call = std::move(pending_.front());
    pending_.pop_front();
    Call(call.function, call.args, call.mode);
  }
}

}  // namespace sim
