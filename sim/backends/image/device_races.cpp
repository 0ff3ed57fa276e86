// Devices racing module code: bytes that a device with DMA writes into a range after module code
// has written it, or at the moment module code reads it.
#include "sim/backends/image/emulated_cpu.h"

namespace sim::image {

void EmulatedCpu::RaceAfterWrite(uint64_t address, std::vector<uint8_t> bytes) {
  if (race_.hook != 0) uc_hook_del(uc_, race_.hook);
  race_ = {0, address, std::move(bytes), false};
  // Hooked from a little below, so that a wide access that starts before the range is seen too.
  Check(uc_hook_add(uc_, &race_.hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void *>(OnRaceAccess), this, address - 8, address + race_.bytes.size()),
        "hook the racing device");
  Check(uc_ctl_flush_tlb(uc_), "discard translated code");
}

void EmulatedCpu::OnRaceAccess(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t,
                               void *self) {
  auto &race = static_cast<EmulatedCpu *>(self)->race_;
  const uint64_t end = race.address + race.bytes.size();
  if (address >= end || address + uint64_t(size) <= race.address) return;
  if (type == UC_MEM_WRITE) {
    race.armed = true;
  } else if (race.armed) {
    race.armed = false;
    uc_mem_write(uc, race.address, race.bytes.data(), race.bytes.size());
  }
}

void EmulatedCpu::HookReads(uint64_t base, uint64_t size, ReadHook on_read) {
  if (read_race_.hook != 0) uc_hook_del(uc_, read_race_.hook);
  read_race_ = {0, base, size, std::move(on_read)};
  if (size != 0) {
    // Hooked from a little below, so that a wide read that starts before the range is seen too.
    const uint64_t from = base < 8 ? 0 : base - 8;
    Check(uc_hook_add(uc_, &read_race_.hook, UC_HOOK_MEM_READ, reinterpret_cast<void *>(OnHookedRead), this,
                      from, base + size - 1),
          "hook reads");
  }
  Check(uc_ctl_flush_tlb(uc_), "discard translated code");
}

void EmulatedCpu::OnHookedRead(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *self) {
  auto &cpu = *static_cast<EmulatedCpu *>(self);
  const ReadRace &race = cpu.read_race_;
  // Overlap of [address, address + size) with the range, in unsigned arithmetic that cannot wrap.
  const bool overlaps =
      address >= race.base ? address - race.base < race.size : race.base - address < uint64_t(size);
  if (!overlaps) return;
  if (race.on_read) race.on_read(cpu.Reg(cpu.x64_ ? UC_X86_REG_RIP : UC_X86_REG_EIP), address, size);
}

}  // namespace sim::image
