// One emulated processor (x86-64 or IA-32) wired to the board: the board's arena mapped at the
// same address, service traps, port I/O and the register window trapped into the register model.
// It makes calls into module code in the firmware convention and measures what each one costs.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace sim {
class Board;
}

namespace sim::image {

// Service traps: one int3 byte per board service, the return sentinel at the end of the range.
// They lie below 4 GiB, clear of the arena, the configuration window and device memory.
inline constexpr uint64_t kTrapBase = 0xFE000000;
inline constexpr uint64_t kTrapSize = 0x10000;
inline constexpr uint64_t kReturnSentinel = kTrapBase + kTrapSize - 16;
// Ends a call that never comes back instead of hanging the test run.
inline constexpr uint64_t kInstructionLimit = 50'000'000;

struct CallCost {
  uint64_t function;
  uint64_t instructions;  // executed inside module images, the board's services excluded
  uint64_t stack_bytes;   // deepest stack reached, the return address included
};

// Something module code did outside SMRAM while it ran in SMM: a data access, or a call of a
// board service (every board service lies outside SMRAM).
struct SmmReach {
  enum Kind : uint8_t { kRead, kWrite, kServiceCall };
  Kind kind;
  uint64_t pc;       // the instruction; for a service call, the address the service returns to
  uint64_t address;  // the first byte reached; for a service call, the service's trap
  int size;
  const char *service;  // the board service's name, for a service call
};

// A store module code made into a watched range: where, how wide, and the value stored.
struct WatchedStore {
  uint64_t address;
  int size;
  uint64_t value;
  bool operator==(const WatchedStore &) const = default;
};

class EmulatedCpu {
 public:
  explicit EmulatedCpu(bool x64);
  ~EmulatedCpu();
  EmulatedCpu(const EmulatedCpu &) = delete;
  EmulatedCpu &operator=(const EmulatedCpu &) = delete;

  bool x64() const { return x64_; }
  int pointer_size() const { return x64_ ? 8 : 4; }
  uc_engine *engine() { return uc_; }

  // Maps the board's arena (identity) and stack once; call before anything runs.
  void Attach(Board &board);
  // Marks a range as module code: its instructions are counted.
  void AddImage(uint64_t base, uint64_t size) { images_.push_back({base, size}); }
  // Memory that module code must not write; a write into it is reported naming the address.
  void AddReadOnlyImage(uint64_t base, uint64_t size) { read_only_.push_back({base, size}); }

  // While on, every SMM-mode data access outside SMRAM (where the SMM stack lies) and every
  // SMM-mode service call is kept. Off by default: it slows every access.
  void RecordSmmReach(bool on);
  const std::vector<SmmReach> &smm_reach() const { return smm_reach_; }
  // Once module code has written into the range at `address`, its next read there first finds
  // `bytes` written by a device racing it. One race at a time.
  void RaceAfterWrite(uint64_t address, std::vector<uint8_t> bytes);
  // A device with DMA at the moment of a read: before module code reads any byte of
  // [base, base + size), `on_read` runs with the instruction, the address and the width, and may
  // change memory; the read then finds what it left. One read hook at a time; size 0 removes it.
  using ReadHook = std::function<void(uint64_t pc, uint64_t address, int size)>;
  void HookReads(uint64_t base, uint64_t size, ReadHook on_read);
  // Every basic block module code enters: its first instruction and its size in bytes, as the
  // emulator translated it (block_hook.cpp). One hook at a time; an empty function removes it.
  using BlockHook = std::function<void(uint64_t address, uint32_t size)>;
  void HookBlocks(BlockHook on_block);

  // Keeps every store module code makes into [base, base + size) in `sink`, in order, each at the
  // width of its instruction: a caller's buffer watched the way device pages are.
  void WatchStores(uint64_t base, uint64_t size, std::vector<WatchedStore> *sink);

  // Runs before every instruction, `call_entry` on the first one of a call, and once more at the
  // return sentinel when a call has returned; a debugger stops the processor here. Memory hooks it adds must
  // come before code runs (translated code keeps them).
  using CodeHook = std::function<void(uint64_t pc, bool call_entry)>;
  void HookCode(CodeHook on_code) { code_hook_ = std::move(on_code); }

  // How a fault's message names the module code that made it (a source place, a routine).
  using PlaceOf = std::function<std::string(uint64_t pc)>;
  void NamePlaces(PlaceOf place_of) { place_of_ = std::move(place_of); }

  // A call that has run `limit` instructions is stopped as one that does not return.
  void LimitInstructions(uint64_t limit) { instruction_limit_ = limit; }

  // Calls `function` with the arguments in this processor's firmware convention. A fault aborts the
  // run with a message naming the address, and the code that made it when NamePlaces knows it.
  uint64_t Call(Board &board, uint64_t function, const std::vector<uint64_t> &args, CallCost &cost);

 private:
  struct Range {
    uint64_t base, size;
    bool Holds(uint64_t address) const { return address >= base && address - base < size; }
  };

  void MapDeviceMemory(Board &board);
  // Memory nothing maps yet, reached by a data access: its pages answer through the board's
  // register model from now on, which finds no memory or device there (absent_memory.cpp).
  bool MapAbsentMemory(uint64_t address, int size);
  void Check(uc_err err, const char *what);
  uint64_t Reg(int reg);
  void SetReg(int reg, uint64_t value);
  uint64_t ReadStack(uint64_t address, int width);
  void WriteStack(uint64_t address, uint64_t value, int width);
  void RunService(uint64_t address);

  static void OnCode(uc_engine *uc, uint64_t address, uint32_t size, void *self);
  static uint32_t OnIn(uc_engine *uc, uint32_t port, int size, void *self);
  static void OnOut(uc_engine *uc, uint32_t port, int size, uint32_t value, void *self);
  static uint64_t OnMmioRead(uc_engine *uc, uint64_t offset, unsigned size, void *base);
  static void OnMmioWrite(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value, void *base);
  static bool OnBadAccess(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                          void *self);
  static void OnInterrupt(uc_engine *uc, uint32_t number, void *self);
  static void OnWatchedStore(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                             void *self);
  static void OnMemoryAccess(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                             void *self);

  bool x64_;
  uc_engine *uc_ = nullptr;
  Board *board_ = nullptr;
  uint64_t stack_base_ = 0, stack_top_ = 0;  // the stack outside SMM
  uint64_t smm_stack_base_ = 0;              // the SMM stack, in SMRAM
  std::vector<Range> images_;
  std::vector<Range> read_only_;
  std::set<uint64_t> mapped_device_pages_;  // answered by the register model: devices, absent memory
  std::string fault_;
  uint64_t fault_pc_ = 0;  // the instruction that faulted, 0 when it is no module code
  PlaceOf place_of_;
  uc_hook reach_hook_ = 0;
  struct Race {
    uc_hook hook = 0;
    uint64_t address = 0;
    std::vector<uint8_t> bytes;
    bool armed = false;  // module code has written the range
  } race_;
  static void OnRaceAccess(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                           void *self);
  struct ReadRace {
    uc_hook hook = 0;
    uint64_t base = 0, size = 0;
    ReadHook on_read;
  } read_race_;
  static void OnHookedRead(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                           void *self);
  uc_hook block_hook_ = 0;
  BlockHook on_block_;
  bool translated_ = false;  // some code has run, so the engine holds translated blocks
  static void OnBlock(uc_engine *uc, uint64_t address, uint32_t size, void *self);
  std::vector<SmmReach> smm_reach_;
  std::vector<WatchedStore> *store_sink_ = nullptr;
  CodeHook code_hook_;
  uint64_t instruction_limit_ = kInstructionLimit;
  // The call being made.
  bool call_entry_ = false;  // its first instruction is next
  uint64_t instructions_ = 0;
  uint64_t lowest_sp_ = 0;
};

}  // namespace sim::image
