/*
 * Turns what the emulated processor's hooks see into gdb stops, and answers the stub's requests
 * for registers, memory and points. OnCode runs before each instruction and decides whether to
 * stop there; Stop hands control to the stub and notes whether the client resumed with a step.
 * OnAccess runs in the middle of an instruction, so it leaves a hit in watch_hit_ for the next
 * OnCode to report. Attach has to come first: without a processor, register and memory requests
 * fail. AddCopy gathers the address ranges that OnCode takes for module code and the symbol
 * offsets that the printed gdb command line needs.
 */
#include "sim/backends/image/debug_target.h"

#include <cstdio>

#include "firmware/pci.h"
#include "hostlib/file_bytes.h"
#include "hostlib/hex_text.h"
#include "pecoff/pe_image.h"
#include "sim/board.h"

namespace sim::image {

namespace {

using gdbstub::PointKind;
using gdbstub::StopEvent;
using hostlib::Hex;
using hostlib::ReadFileBytes;

// Indexed by gdb's register number for x86-64, so the order is part of the protocol: 7 is RSP and
// 16 is RIP.
constexpr int kX64Registers[] = {
    UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RSI, UC_X86_REG_RDI,
    UC_X86_REG_RBP, UC_X86_REG_RSP, UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
    UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15, UC_X86_REG_RIP, UC_X86_REG_EFLAGS,
    UC_X86_REG_CS,  UC_X86_REG_SS,  UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_FS,  UC_X86_REG_GS};
// gdb's order for i386 differs from the one above: ECX and EDX come before EBX, ESP is 4 and EIP
// is 8.
constexpr int kIa32Registers[] = {UC_X86_REG_EAX, UC_X86_REG_ECX,    UC_X86_REG_EDX, UC_X86_REG_EBX,
                                  UC_X86_REG_ESP, UC_X86_REG_EBP,    UC_X86_REG_ESI, UC_X86_REG_EDI,
                                  UC_X86_REG_EIP, UC_X86_REG_EFLAGS, UC_X86_REG_CS,  UC_X86_REG_SS,
                                  UC_X86_REG_DS,  UC_X86_REG_ES,     UC_X86_REG_FS,  UC_X86_REG_GS};

// An offset as gdb's -o takes it: a twin linked above its load address moves down.
std::string SignedHex(int64_t value) {
  // Hex takes an unsigned value, so the sign is written apart: -4096 becomes a minus sign and the
  // hex of 4096.
  return value < 0 ? "-" + Hex(uint64_t(-value)) : Hex(uint64_t(value));
}

// Both ranges are half-open, so neighbours do not overlap: 16 bytes at 0x1000 end where a range at
// 0x1010 starts.
bool Overlaps(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) {
  return a < b + b_size && b < a + a_size;
}

// The first code section's RVA and the image base, from an image's headers.
bool CodePlace(const std::vector<uint8_t> &file, uint64_t &image_base, uint32_t &text_rva) {
  auto pe = pecoff::ParsePe(file);
  if (!pe.ok() || pe->sections.empty()) return false;
  image_base = pe->image_base;
  // The first section is the fallback for an image that has no section named .text.
  text_rva = pe->sections[0].rva;
  for (const pecoff::PeSection &section : pe->sections) {
    if (section.name == ".text") text_rva = section.rva;
  }
  return true;
}

// Device memory and the configuration window answer reads with side effects: not for a debugger.
bool IsDeviceMemory(uint64_t address, uint64_t length) {
  if (Overlaps(address, length, PCIE_CONFIG_BASE, PCIE_CONFIG_SIZE)) return true;
  for (const auto &[base, bytes] : Board::Active().pci().DeviceMemory()) {
    // Widened to whole pages, because the processor maps device memory by the page: with 4 KiB
    // pages, 0x20 bytes at 0xFE001010 close 0xFE001000 up to 0xFE002000.
    const uint64_t first = base & ~(kPageSize - 1),
                   end = (base + bytes.size() + kPageSize - 1) & ~(kPageSize - 1);
    if (Overlaps(address, length, first, end - first)) return true;
  }
  return false;
}

}  // namespace

// The access hook's range of 1 to 0, start above end, is Unicorn's way to cover every address. If
// that hook fails, breakpoints and steps still work through the code hook, so it is only a
// warning.
void DebugTarget::Attach(EmulatedCpu &cpu) {
  cpu_ = &cpu;
  cpu.HookCode([this](uint64_t pc, bool call_entry) { OnCode(pc, call_entry); });
  uc_hook hook;
  if (uc_hook_add(cpu.engine(), &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                  reinterpret_cast<void *>(OnAccess), this, 1, 0) != UC_ERR_OK)
    std::fprintf(stderr, "gdb: cannot hook memory accesses: watchpoints will not stop\n");
}

void DebugTarget::AddCopy(ModuleKind kind, CpuMode mode, uint64_t base, uint64_t size,
                          const std::vector<uint8_t> &image_file) {
  if (kind != options_.module) return;
  const bool dxe = kind == ModuleKind::kPlatformHookDxe;
  std::vector<uint8_t> twin;
  // A twin that cannot be read stays empty, and CodePlace then turns it down below.
  if (auto bytes = ReadFileBytes(twin_.c_str()); bytes.ok()) twin = std::move(*bytes);
  uint64_t shipped_base = 0, twin_base = 0;
  uint32_t shipped_text = 0, twin_text = 0;
  int64_t offset = 0;
  if (CodePlace(image_file, shipped_base, shipped_text) && CodePlace(twin, twin_base, twin_text)) {
    // The two images may be linked at different bases with their code at different RVAs, so the
    // code sections are lined up, not the bases. A copy at 0x7E000000 with code at RVA 0x1000 and
    // a twin with base 0 and code at 0x240 give 0x7E001000 - 0x240 = 0x7E000DC0.
    offset = int64_t(base + shipped_text) - int64_t(twin_base + twin_text);
  } else {
    std::fprintf(stderr, "gdb: cannot read the debug twin's headers\n");
  }
  const char *copy = !dxe ? "PEI" : mode == CpuMode::kSmm ? "SMM" : "DXE";
  // Recorded even when the offset stayed 0, since OnCode needs the range to know module code.
  copies_.push_back(
      {base, size, std::string(dxe ? "PlatformHookDxe" : "PlatformMemDataPei") + " (" + copy + ")", offset});
  // Copies known before the first stop are named by PrintCommandLine; a later one comes too late
  // for that and gets its own line.
  if (stopped_once_) {
    const Copy &added = copies_.back();
    std::fprintf(stderr, "gdb: %s loaded at %s: add-symbol-file %s -o %s\n", added.name.c_str(),
                 Hex(base).c_str(), twin_.c_str(), SignedHex(added.symbol_offset).c_str());
  }
}

void DebugTarget::PrintCommandLine() const {
  for (const Copy &copy : copies_)
    std::fprintf(stderr, "gdb: %s at %s, stopped before its first instruction\n", copy.name.c_str(),
                 Hex(copy.base).c_str());
  std::string line = "gdb-multiarch -q";
  for (const Copy &copy : copies_)
    line += " -ex 'add-symbol-file " + twin_ + " -o " + SignedHex(copy.symbol_offset) + "'";
  line += " -ex 'target remote 127.0.0.1:" + std::to_string(stub_.port()) + "'";
  std::fprintf(stderr, "gdb: connect with: %s\n", line.c_str());
  std::fflush(stderr);
}

// At most one stop is made per instruction, the first case that holds. While the stub serves a
// stop, or has no use for one, nothing is looked at.
void DebugTarget::OnCode(uint64_t pc, bool call_entry) {
  if (serving_ || !stub_.active()) return;
  bool in_module = false;
  for (const Copy &copy : copies_) in_module |= pc >= copy.base && pc - copy.base < copy.size;
  const bool in_trap = pc >= kTrapBase && pc - kTrapBase < kTrapSize;
  // First, because the hit belongs to the instruction that has just finished. It is cleared before
  // the stop, so that OnAccess can record the next one.
  if (watch_hit_) {
    const StopEvent event = *watch_hit_;
    watch_hit_.reset();
    Stop(event);
  } else if (breakpoints_.count(pc) != 0) {
    Stop({StopEvent::kTrap, 0, 0});
  } else if (stepping_ && (!in_trap || pc == kReturnSentinel)) {
    Stop({StopEvent::kTrap, 0, 0});
  } else if (call_entry && in_module && (!stopped_once_ || options_.each_call)) {
    // Printed before the stop, as Stop does not return until the client has connected and resumed.
    if (!stopped_once_) PrintCommandLine();
    stopped_once_ = true;
    Stop({StopEvent::kTrap, 0, 0});
  }
}

// Blocks until the client resumes. serving_ is set throughout, so hooks that fire meanwhile cannot
// start a second stop inside this one.
void DebugTarget::Stop(const StopEvent &event) {
  serving_ = true;
  stopped_once_ = true;
  const gdbstub::Resume resume = stub_.Stop(event);
  serving_ = false;
  stepping_ = resume == gdbstub::Resume::kStep;
}

void DebugTarget::OnAccess(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *self) {
  auto &target = *static_cast<DebugTarget *>(self);
  // The first hit is kept until OnCode has reported it; later accesses of the same instruction do
  // not replace it.
  if (target.watches_.empty() || target.watch_hit_ || target.serving_) return;
  const bool write = type == UC_MEM_WRITE;
  for (const Watch &watch : target.watches_) {
    if (!Overlaps(address, uint64_t(size), watch.address, watch.length)) continue;
    // An access watch passes both of these tests and so matches reads and writes alike.
    if (watch.kind == PointKind::kWrite && !write) continue;
    if (watch.kind == PointKind::kRead && write) continue;
    const StopEvent::Kind kind = watch.kind == PointKind::kWrite  ? StopEvent::kWatchWrite
                                 : watch.kind == PointKind::kRead ? StopEvent::kWatchRead
                                                                  : StopEvent::kWatchAccess;
    // Reports the watch's own address, not the access's: an 8-byte write at 0x1000 that touches a
    // watch at 0x1004 is reported as 0x1004.
    target.watch_hit_ = std::make_unique<StopEvent>(StopEvent{kind, watch.address, 0});
    return;
  }
}

// Gives -1 for a number outside the table of the current architecture, which makes the register
// requests fail.
int DebugTarget::UnicornRegister(int number) const {
  if (x64()) return number >= 0 && number < int(std::size(kX64Registers)) ? kX64Registers[number] : -1;
  return number >= 0 && number < int(std::size(kIa32Registers)) ? kIa32Registers[number] : -1;
}

bool DebugTarget::ReadRegister(int number, uint64_t &value) {
  const int reg = UnicornRegister(number);
  if (reg < 0 || cpu_ == nullptr) return false;
  // Zeroed first, because Unicorn fills only as many bytes as the register has.
  value = 0;
  if (uc_reg_read(cpu_->engine(), reg, &value) != UC_ERR_OK) return false;
  if (!x64() || reg == UC_X86_REG_EFLAGS || (reg >= UC_X86_REG_CS && reg <= UC_X86_REG_SS))
    value &= 0xFFFFFFFF;
  return true;
}

bool DebugTarget::WriteRegister(int number, uint64_t value) {
  const int reg = UnicornRegister(number);
  if (reg < 0 || cpu_ == nullptr) return false;
  return uc_reg_write(cpu_->engine(), reg, &value) == UC_ERR_OK;
}

bool DebugTarget::ReadMemory(uint64_t address, uint64_t length, std::vector<uint8_t> &bytes) {
  if (cpu_ == nullptr || address + length < address || IsDeviceMemory(address, length)) return false;
  bytes.assign(length, 0);
  Board &board = Board::Active();
  const bool smm = board.mode() == CpuMode::kSmm;
  // Byte by byte, so that a range across the edge of SMRAM reads all ones in the closed part and
  // real contents in the rest. One unreadable byte fails the whole request.
  for (uint64_t i = 0; i < length; ++i) {
    if (!smm && board.memory().InSmram(address + i, 1)) {
      bytes[i] = 0xFF;  // closed to code outside SMM
    } else if (uc_mem_read(cpu_->engine(), address + i, &bytes[i], 1) != UC_ERR_OK) {
      return false;
    }
  }
  return true;
}

bool DebugTarget::WriteMemory(uint64_t address, const std::vector<uint8_t> &bytes) {
  // Only memory the processor could write: the arena (SMRAM only in SMM), never flash or devices.
  if (cpu_ == nullptr || bytes.empty() || address < kArenaBase ||
      address + bytes.size() > kArenaBase + kArenaSize)
    return false;
  Board &board = Board::Active();
  if (board.mode() != CpuMode::kSmm && board.memory().InSmram(address, bytes.size())) return false;
  return uc_mem_write(cpu_->engine(), address, bytes.data(), bytes.size()) == UC_ERR_OK;
}

bool DebugTarget::InsertPoint(PointKind kind, uint64_t address, uint64_t length) {
  if (kind == PointKind::kSoftware || kind == PointKind::kHardware) {
    // A set, so the same address inserted twice, as either kind, is one breakpoint and goes with
    // one removal.
    breakpoints_.insert(address);  // checked before each instruction: memory stays as it is
    return true;
  }
  if (length == 0) return false;
  // Watches are a list: equal ones are kept side by side, and each needs its own removal.
  watches_.push_back({kind, address, length});
  return true;
}

bool DebugTarget::RemovePoint(PointKind kind, uint64_t address, uint64_t length) {
  if (kind == PointKind::kSoftware || kind == PointKind::kHardware) return breakpoints_.erase(address) != 0;
  for (auto watch = watches_.begin(); watch != watches_.end(); ++watch) {
    // Kind, address and length must all match what was inserted. The erase invalidates the
    // iterator, so the loop ends with it.
    if (watch->kind == kind && watch->address == address && watch->length == length) {
      watches_.erase(watch);
      return true;
    }
  }
  return false;
}

}  // namespace sim::image
