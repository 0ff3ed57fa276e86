/*
 * Runs module code in a Unicorn processor and joins it to the board. Call attaches the board on
 * first use, builds a stack frame whose return address is a sentinel, and runs until the sentinel
 * is reached. OnCode sees each instruction on the way: it counts those inside the module images,
 * hands fetches from the trap area to RunService, and stops the run for anything else. Port and
 * device accesses go to the active board's PCI model. Bad accesses, exceptions and stray execution
 * leave their text in fault_, which Call makes fatal once the engine has returned.
 */
#include "sim/backends/image/emulated_cpu.h"

#include <cstdio>

#include "hostlib/hex_text.h"
#include "sim/backends/image/trap_args.h"
#include "sim/board.h"
#include "sim/core/fatal.h"

namespace sim::image {

using hostlib::LowerHex;

namespace {

constexpr uint64_t kStackPages = 16;
constexpr uint64_t kStackArea = 0x100000;
constexpr uint8_t kInt3 = 0xCC;

// Both masks rely on a page size that is a power of two. PageUp leaves an aligned address alone:
// with 4 KiB pages 0x1000 stays, and 0x1001 becomes 0x2000.
uint64_t PageDown(uint64_t address) { return address & ~(kPageSize - 1); }
uint64_t PageUp(uint64_t address) { return (address + kPageSize - 1) & ~(kPageSize - 1); }

}  // namespace

// The trap area has one byte per service, and OnCode acts on a fetch from it before the byte there
// is executed. The area is not writable for module code, so a store into it ends in OnBadAccess.
EmulatedCpu::EmulatedCpu(bool x64) : x64_(x64) {
  Check(uc_open(UC_ARCH_X86, x64 ? UC_MODE_64 : UC_MODE_32, &uc_), "open the emulator");
  // int3, never hlt: a hlt would leave the engine halted for every later run.
  Check(uc_mem_map(uc_, kTrapBase, kTrapSize, UC_PROT_READ | UC_PROT_EXEC), "map the service traps");
  const std::vector<uint8_t> traps(kTrapSize, kInt3);
  Check(uc_mem_write(uc_, kTrapBase, traps.data(), traps.size()), "fill the service traps");
  // Unicorn passes the callbacks only an offset into the mapping, so the user pointer carries the
  // base that makes it an address again.
  Check(uc_mmio_map(uc_, PCIE_CONFIG_BASE, PCIE_CONFIG_SIZE, OnMmioRead,
                    reinterpret_cast<void *>(uint64_t(PCIE_CONFIG_BASE)), OnMmioWrite,
                    reinterpret_cast<void *>(uint64_t(PCIE_CONFIG_BASE))),
        "map the configuration window");
  // One handle is reused for all of these hooks: none is removed singly, they last until uc_close.
  uc_hook hook;
  Check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(OnCode), this, 1, 0), "hook code");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(OnIn), this, 1, 0, UC_X86_INS_IN),
        "hook in");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(OnOut), this, 1, 0, UC_X86_INS_OUT),
        "hook out");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(OnBadAccess), this, 1, 0),
        "hook bad accesses");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(OnInterrupt), this, 1, 0),
        "hook interrupts");
}

EmulatedCpu::~EmulatedCpu() { uc_close(uc_); }

// The engine is bound to the first board it is given; a later call returns at once. The arena is
// shared with the board, not copied, so the board's memory must stay in place as long as the
// engine runs, and each side sees the other's writes at once.
void EmulatedCpu::Attach(Board &board) {
  if (board_ != nullptr) return;
  board_ = &board;
  // Identity: a guest physical address is the host pointer of the same byte.
  Check(
      uc_mem_map_ptr(uc_, kArenaBase, kArenaSize, UC_PROT_ALL, board.memory().Bytes(kArenaBase, kArenaSize)),
      "map the arena");
  // In the arena's lowest megabyte, out of the way of the highest-first allocations module code makes.
  stack_base_ = board.memory().AllocatePages(kStackPages, EfiBootServicesData, kArenaBase + kStackArea - 1);
  if (stack_base_ == 0) Fatal("image back-end", "no memory for the stack");
  stack_top_ = stack_base_ + kStackPages * kPageSize;
  // SMM code runs on a stack in SMRAM, as on a platform whose SMM entry sets one up there.
  smm_stack_base_ = board.memory().AllocateSmramPages(kStackPages);
  if (smm_stack_base_ == 0) Fatal("image back-end", "no SMRAM for the SMM stack");
}

// Runs before every call and maps only what is new. Two devices may share a page, and
// MapAbsentMemory may already have mapped it: the set keeps a page from being mapped twice, which
// Unicorn refuses.
void EmulatedCpu::MapDeviceMemory(Board &board) {
  for (const auto &[base, bytes] : board.pci().DeviceMemory()) {
    for (uint64_t page = PageDown(base); page < PageUp(base + bytes.size()); page += kPageSize) {
      if (!mapped_device_pages_.insert(page).second) continue;
      Check(uc_mmio_map(uc_, page, kPageSize, OnMmioRead, reinterpret_cast<void *>(page), OnMmioWrite,
                        reinterpret_cast<void *>(page)),
            "map device memory");
    }
  }
}

// Calls a function by the Microsoft x64 convention or, on IA-32, with all arguments on the stack.
// Returns the result register or registers and fills in the cost; a run that does not come back to
// the sentinel is fatal.
uint64_t EmulatedCpu::Call(Board &board, uint64_t function, const std::vector<uint64_t> &args,
                           CallCost &cost) {
  Attach(board);
  MapDeviceMemory(board);
  const int width = pointer_size();
  // Room above the frame keeps a callee that reads its caller's area inside the stack.
  const uint64_t stack_top =
      board.mode() == CpuMode::kSmm ? smm_stack_base_ + kStackPages * kPageSize : stack_top_;
  const uint64_t frame_top = stack_top - 256;
  uint64_t sp;
  if (x64_) {
    const uint64_t stack_args = args.size() > 4 ? args.size() - 4 : 0;
    // With frame_top at 0x10FF00 and six arguments, 32 + 16 bytes come off to give 0x10FED0,
    // already aligned, and sp is 0x10FEC8. The return address goes there, the shadow space at
    // 0x10FED0, and arguments five and six at 0x10FEF0 and 0x10FEF8, right below frame_top.
    sp = ((frame_top - 32 - 8 * stack_args) & ~uint64_t(15)) - 8;            // a call leaves rsp 8 off 16
    for (int i = 0; i < 4; ++i) WriteStack(sp + 8 + 8 * uint64_t(i), 0, 8);  // shadow space
    for (uint64_t i = 0; i < stack_args; ++i) WriteStack(sp + 40 + 8 * i, args[4 + i], 8);
    static constexpr int kRegisters[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
    // Registers without an argument are cleared, so that nothing left from an earlier run reaches
    // the function.
    for (size_t i = 0; i < 4; ++i) SetReg(kRegisters[i], i < args.size() ? args[i] : 0);
  } else {
    // Three arguments below 0x10FF00 give 0x10FEF4, rounded down to 0x10FEF0, and sp is 0x10FEEC:
    // the first argument is aligned to 16. Each entry fills one 4-byte slot, so a 64-bit parameter
    // has to come as two entries.
    sp = ((frame_top - 4 * args.size()) & ~uint64_t(15)) - 4;
    for (size_t i = 0; i < args.size(); ++i) WriteStack(sp + 4 + 4 * i, uint32_t(args[i]), 4);
  }
  WriteStack(sp, kReturnSentinel, width);
  SetReg(x64_ ? UC_X86_REG_RSP : UC_X86_REG_ESP, sp);
  SetReg(x64_ ? UC_X86_REG_RAX : UC_X86_REG_EAX, 0);
  // Bit 1 of EFLAGS is always set. The rest is clear, among them the direction flag, which
  // compiled code expects to be clear on entry.
  SetReg(UC_X86_REG_EFLAGS, 0x2);

  instructions_ = 0;
  lowest_sp_ = sp;
  fault_.clear();
  fault_pc_ = 0;
  call_entry_ = true;
  // A call made from within a board service (a notification) returns to the code that called it.
  const uint64_t outer_code = board.log().code_address();
  // Set before the run, since HookBlocks goes by it to decide whether there is translated code to
  // discard.
  translated_ = true;
  // The 0 means no time limit; only the number of instructions is bounded.
  const uc_err err = uc_emu_start(uc_, function, kReturnSentinel, 0, instruction_limit_);
  board.log().SetCodeAddress(outer_code);
  // Where in module code the run stopped, when that is known.
  auto in_code = [this](uint64_t pc) {
    const std::string place = pc != 0 && place_of_ ? place_of_(pc) : "";
    return place.empty() ? std::string() : " (in " + place + ")";
  };
  // Looked at before err: a run stopped by a hook through uc_emu_stop ends with success, and after
  // a bad access err says less than this text does.
  if (!fault_.empty()) Fatal("image back-end", fault_ + in_code(fault_pc_));
  if (err != UC_ERR_OK) {
    const uint64_t stopped = Reg(x64_ ? UC_X86_REG_RIP : UC_X86_REG_EIP);
    Fatal("image back-end", std::string(uc_strerror(err)) + " at pc " + LowerHex(stopped) + in_code(stopped));
  }
  // A run that hits the instruction limit also ends with success: only the sentinel means returned.
  const uint64_t pc = Reg(x64_ ? UC_X86_REG_RIP : UC_X86_REG_EIP);
  if (pc != kReturnSentinel)
    Fatal("image back-end",
          "call of " + LowerHex(function) + " did not return (stopped at " + LowerHex(pc) + ")");
  // The stack used counts the return address, so a function that pushes nothing costs one pointer.
  // With sp at 0x10FEC8 and a lowest value of 0x10FE00, it is 0x10FED0 - 0x10FE00 = 208 bytes.
  cost = {function, instructions_, sp + uint64_t(width) - lowest_sp_};
  if (code_hook_) code_hook_(kReturnSentinel, false);  // back at the board: where a debugger's finish stops
  if (x64_) return Reg(UC_X86_REG_RAX);
  // A 64-bit result comes back in EDX:EAX: 1 and 2 make 0x100000002. After a function with a
  // 32-bit result the upper half is whatever it left in EDX.
  return Reg(UC_X86_REG_EAX) | Reg(UC_X86_REG_EDX) << 32;
}

// Stands in for the service's code: takes the arguments from registers and stack, lets the board
// do the work, and then returns to the caller by hand.
void EmulatedCpu::RunService(uint64_t address) {
  // The distance from the start of the trap area is the service's index, so a call of kTrapBase +
  // 5 is service 5.
  const int index = int(address - kTrapBase);
  const ServiceEntry *entry = board_->ServiceAt(index);
  if (entry == nullptr)
    Fatal("image back-end", "call of " + LowerHex(address) + ", which is no board service");
  const uint64_t sp = Reg(x64_ ? UC_X86_REG_RSP : UC_X86_REG_ESP);
  if (reach_hook_ != 0 && board_->mode() == CpuMode::kSmm) {
    // Nothing has been pushed since the call, so the word at sp is still the return address.
    smm_reach_.push_back({SmmReach::kServiceCall, ReadStack(sp, pointer_size()), address, 0, entry->name});
  }
  TrapArgReader reader(uc_, x64_, sp);
  // The service and what it does are the caller's: named by the address it returns to.
  board_->log().SetCodeAddress(ReadStack(sp, pointer_size()));
  const uint64_t result = board_->Invoke(*entry, reader);
  if (x64_) {
    SetReg(UC_X86_REG_RAX, result);
  } else {
    SetReg(UC_X86_REG_EAX, uint32_t(result));
    SetReg(UC_X86_REG_EDX, uint32_t(result >> 32));
  }
  // The emulated ret: the caller cleans up its own arguments in both conventions.
  const int width = pointer_size();
  SetReg(x64_ ? UC_X86_REG_RSP : UC_X86_REG_ESP, sp + uint64_t(width));
  // Moving the instruction pointer inside the hook makes the engine go on at the caller, so the
  // int3 under the trap is not executed.
  SetReg(x64_ ? UC_X86_REG_RIP : UC_X86_REG_EIP, ReadStack(sp, width));
}

// The debugger's hook comes first, so that it can stop before the instruction or the service has
// had any effect. Instructions count only inside the images: what a service does adds nothing.
void EmulatedCpu::OnCode(uc_engine *, uint64_t address, uint32_t, void *self) {
  auto &cpu = *static_cast<EmulatedCpu *>(self);
  if (cpu.code_hook_) {
    const bool entry = cpu.call_entry_;
    // Cleared at once: only the first instruction of a call is reported as its entry.
    cpu.call_entry_ = false;
    cpu.code_hook_(address, entry);
  }
  if (address >= kTrapBase && address - kTrapBase < kTrapSize) {
    // The sentinel lies in the trap area too, so it must be sorted out before RunService takes it
    // for a service.
    if (address == kReturnSentinel) return;  // uc_emu_start stops here
    cpu.lowest_sp_ = std::min(cpu.lowest_sp_, cpu.Reg(cpu.x64_ ? UC_X86_REG_RSP : UC_X86_REG_ESP));
    cpu.RunService(address);
    return;
  }
  for (const Range &image : cpu.images_) {
    if (!image.Holds(address)) continue;
    cpu.board_->log().SetCodeAddress(address);  // the instruction that makes the accesses now
    ++cpu.instructions_;
    cpu.lowest_sp_ = std::min(cpu.lowest_sp_, cpu.Reg(cpu.x64_ ? UC_X86_REG_RSP : UC_X86_REG_ESP));
    return;
  }
  // The whole arena is mapped executable, so a jump into data there raises no memory fault; this
  // check is what catches it. fault_pc_ stays 0, as the address is in no module.
  cpu.fault_ = "execution outside the module images at " + LowerHex(address);
  uc_emu_stop(cpu.uc_);
}

uint32_t EmulatedCpu::OnIn(uc_engine *, uint32_t port, int size, void *) {
  return Board::Active().pci().PortRead(uint16_t(port), size);
}

void EmulatedCpu::OnOut(uc_engine *, uint32_t port, int size, uint32_t value, void *) {
  Board::Active().pci().PortWrite(uint16_t(port), size, value);
}

uint64_t EmulatedCpu::OnMmioRead(uc_engine *, uint64_t offset, unsigned size, void *base) {
  return Board::Active().pci().ModuleMemoryRead(reinterpret_cast<uint64_t>(base) + offset, int(size));
}

void EmulatedCpu::OnMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *base) {
  Board::Active().pci().ModuleMemoryWrite(reinterpret_cast<uint64_t>(base) + offset, int(size),
                                          uint32_t(value));
}

bool EmulatedCpu::OnBadAccess(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                              void *self) {
  auto &cpu = *static_cast<EmulatedCpu *>(self);
  // Only data accesses to unmapped addresses are passed on to the board. Fetches and accesses that
  // break a page's protection end the run.
  if ((type == UC_MEM_READ_UNMAPPED || type == UC_MEM_WRITE_UNMAPPED) && cpu.MapAbsentMemory(address, size))
    return true;  // the access is made again, and the board answers it
  const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  cpu.fault_pc_ = cpu.Reg(cpu.x64_ ? UC_X86_REG_RIP : UC_X86_REG_EIP);
  bool into_image = false;
  // Serves the message only: a write into an image is named as such, and the run ends either way.
  for (const Range &image : cpu.read_only_) into_image |= image.Holds(address);
  if (write && into_image) {
    cpu.fault_ = "write into the image at " + LowerHex(address);
  } else {
    const char *kind = write                                                          ? "write"
                       : (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) ? "fetch"
                                                                                      : "read";
    cpu.fault_ = std::string("bad ") + std::to_string(size) + "-byte " + kind + " at " + LowerHex(address);
  }
  // False tells Unicorn that the access stays unresolved, and uc_emu_start returns with an error.
  return false;
}

// No handler of the module's runs: any exception ends the call. A division by zero, vector 0,
// reads as "processor exception 0" with its address.
void EmulatedCpu::OnInterrupt(uc_engine *, uint32_t number, void *self) {
  auto &cpu = *static_cast<EmulatedCpu *>(self);
  cpu.fault_pc_ = cpu.Reg(cpu.x64_ ? UC_X86_REG_RIP : UC_X86_REG_EIP);
  cpu.fault_ = "processor exception " + std::to_string(number) + " at " + LowerHex(cpu.fault_pc_);
  uc_emu_stop(cpu.uc_);
}

void EmulatedCpu::Check(uc_err err, const char *what) {
  if (err != UC_ERR_OK) Fatal("image back-end", std::string("cannot ") + what + ": " + uc_strerror(err));
}

uint64_t EmulatedCpu::Reg(int reg) {
  // Cleared first, because a narrower register fills only the low bytes.
  uint64_t value = 0;
  uc_reg_read(uc_, reg, &value);
  return x64_ ? value : value & 0xFFFFFFFF;
}

void EmulatedCpu::SetReg(int reg, uint64_t value) { uc_reg_write(uc_, reg, &value); }

// A 4-byte read fills the low half and leaves the upper half zero, which relies on a little-endian
// host.
uint64_t EmulatedCpu::ReadStack(uint64_t address, int width) {
  uint64_t value = 0;
  uc_mem_read(uc_, address, &value, size_t(width));
  return value;
}

void EmulatedCpu::WriteStack(uint64_t address, uint64_t value, int width) {
  uc_mem_write(uc_, address, &value, size_t(width));
}

}  // namespace sim::image
