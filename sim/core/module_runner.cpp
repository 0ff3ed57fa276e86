#include "sim/core/module_runner.h"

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
  const CpuMode saved = mode_;
  mode_ = mode;
  ++call_depth_;
  const uint64_t result = backend_.Call(board_, function, args);
  --call_depth_;
  mode_ = saved;
  if (call_depth_ == 0) DispatchPending();
  return result;
}

void ModuleRunner::Queue(uint64_t function, std::vector<uint64_t> args, CpuMode mode) {
  pending_.push_back({function, std::move(args), mode});
}

void ModuleRunner::DispatchPending() {
  if (call_depth_ != 0) return;
  while (!pending_.empty()) {
    PendingCall call = std::move(pending_.front());
    pending_.pop_front();
    Call(call.function, call.args, call.mode);
  }
}

}  // namespace sim
