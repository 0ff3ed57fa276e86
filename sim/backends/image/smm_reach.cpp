// The SMM-reach instrument: while it is on, every data access SMM-mode code makes outside SMRAM
// is kept, with the instruction that made it.
#include "sim/backends/image/emulated_cpu.h"
#include "sim/board.h"

namespace sim::image {

void EmulatedCpu::RecordSmmReach(bool on) {
  if (on == (reach_hook_ != 0)) return;
  if (on) {
    Check(uc_hook_add(uc_, &reach_hook_, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void *>(OnMemoryAccess), this, 1, 0),
          "hook memory accesses");
  } else {
    uc_hook_del(uc_, reach_hook_);
    reach_hook_ = 0;
  }
  // Code translated before the change carries the old set of hooks: without the flush, routines
  // that already ran would go on running without the access callback.
  Check(uc_ctl_flush_tlb(uc_), "discard translated code");
}

void EmulatedCpu::OnMemoryAccess(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                                 void *self) {
  auto &cpu = *static_cast<EmulatedCpu *>(self);
  if (cpu.board_ == nullptr || cpu.board_->mode() != CpuMode::kSmm) return;
  if (cpu.board_->memory().InSmram(address, uint64_t(size))) return;  // the SMM stack lies there too
  const SmmReach::Kind kind = type == UC_MEM_WRITE ? SmmReach::kWrite : SmmReach::kRead;
  cpu.smm_reach_.push_back({kind, cpu.Reg(UC_X86_REG_RIP), address, size, nullptr});
}

}  // namespace sim::image
