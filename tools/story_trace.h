// --trace: a back-end that passes every call on to the real one and, for each call the story makes
// into module code, lists in the report what the call did: its port and memory accesses and its
// service calls in the order they were made (each service call knows its place among the
// accesses), each with the module, the copy (PEI, DXE or SMM) and the routine. On the image
// back-end that is the routine that made it (from the linker map: the instruction of an access,
// the return address of a service call); on the native one, which does not know the inner
// routine, the routine called (from the copy's exported names).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sim/board.h"
#include "tools/report/story_report.h"

namespace story {

class TracingBackend : public sim::Backend {
 public:
  // `routine_at` names the routine that holds an address; empty when the back-end cannot.
  TracingBackend(std::unique_ptr<sim::Backend> inner, Report &report,
                 std::function<std::string(uint64_t)> routine_at);

  const char *Name() const override { return inner_->Name(); }
  uint64_t ServiceAddress(const sim::ServiceEntry &entry, int index) override {
    return inner_->ServiceAddress(entry, index);
  }
  int PeiPointerSize() const override { return inner_->PeiPointerSize(); }
  sim::LoadedModule Load(sim::Board &board, sim::ModuleKind kind, sim::CpuMode mode) override {
    return inner_->Load(board, kind, mode);
  }
  sim::LoadedModule LoadFromVolume(sim::Board &board, sim::ModuleKind kind, sim::CpuMode mode,
                                   const sim::VolumeImage &image) override {
    return inner_->LoadFromVolume(board, kind, mode, image);
  }
  uint64_t Symbol(const sim::LoadedModule &module, const char *name) override {
    return inner_->Symbol(module, name);
  }
  bool Holds(const sim::LoadedModule &module, uint64_t address) const override {
    return inner_->Holds(module, address);
  }
  std::string RoutineAt(uint64_t pc) const override { return inner_->RoutineAt(pc); }
  uint64_t Call(sim::Board &board, uint64_t function, const std::vector<uint64_t> &args) override;

 private:
  std::string RoutineOf(sim::Board &board, uint64_t function) const;

  std::unique_ptr<sim::Backend> inner_;
  Report &report_;
  std::function<std::string(uint64_t)> routine_at_;
  int depth_ = 0;
};

// A host build's routine by its exported name (the native back-end's `routine_at`).
std::string HostRoutineAt(uint64_t address);

}  // namespace story
