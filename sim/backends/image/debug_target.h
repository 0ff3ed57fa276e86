// The GDB stub's target on the image back-end: one emulated processor, stopped from its code hook
// before the first instruction of the first call into the module debugged (or of every call),
// at breakpoints, after a watched access and after a step. Memory reads as the processor sees it
// in its current mode: SMRAM reads all ones outside SMM.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gdbstub/stub.h"
#include "sim/backends/image/emulated_cpu.h"
#include "sim/core/backend.h"

namespace sim::image {

struct DebugOptions {
  uint16_t port = 0;
  ModuleKind module = ModuleKind::kPlatformHookDxe;
  bool each_call = false;  // stop at the first instruction of every call into module code
};

class DebugTarget final : public gdbstub::Target {
 public:
  // `twin` is the debug twin of the module debugged, which the gdb command line names.
  DebugTarget(const DebugOptions &options, std::string twin)
      : options_(options), twin_(std::move(twin)), stub_(*this) {}
  bool Listen(std::string &error) { return stub_.Listen(options_.port, error); }
  uint16_t port() const { return stub_.port(); }
  bool x64() const { return options_.module == ModuleKind::kPlatformHookDxe; }

  // Wires the processor that runs the module debugged; before any code runs on it.
  void Attach(EmulatedCpu &cpu);
  // A copy of a module now lies at `base` (the address of its RVA 0); the copies of the module
  // debugged are what the stop before its first call and the gdb command line name.
  void AddCopy(ModuleKind kind, CpuMode mode, uint64_t base, uint64_t size,
               const std::vector<uint8_t> &image_file);
  // The board is done: a client waiting for a stop hears it end.
  void End() { stub_.End(0); }

  gdbstub::Arch arch() const override { return x64() ? gdbstub::Arch::kX86_64 : gdbstub::Arch::kI386; }
  bool ReadRegister(int number, uint64_t &value) override;
  bool WriteRegister(int number, uint64_t value) override;
  bool ReadMemory(uint64_t address, uint64_t length, std::vector<uint8_t> &bytes) override;
  bool WriteMemory(uint64_t address, const std::vector<uint8_t> &bytes) override;
  bool InsertPoint(gdbstub::PointKind kind, uint64_t address, uint64_t length) override;
  bool RemovePoint(gdbstub::PointKind kind, uint64_t address, uint64_t length) override;

 private:
  struct Copy {
    uint64_t base, size;
    std::string name;
    int64_t symbol_offset;  // what add-symbol-file -o takes for the twin
  };
  struct Watch {
    gdbstub::PointKind kind;
    uint64_t address, length;
  };

  void OnCode(uint64_t pc, bool call_entry);
  void Stop(const gdbstub::StopEvent &event);
  void PrintCommandLine() const;
  static void OnAccess(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                       void *self);
  int UnicornRegister(int number) const;

  DebugOptions options_;
  std::string twin_;
  gdbstub::Stub stub_;
  EmulatedCpu *cpu_ = nullptr;
  std::vector<Copy> copies_;
  std::set<uint64_t> breakpoints_;
  std::vector<Watch> watches_;
  bool stopped_once_ = false;
  bool stepping_ = false;
  bool serving_ = false;
  std::unique_ptr<gdbstub::StopEvent> watch_hit_;
};

}  // namespace sim::image
