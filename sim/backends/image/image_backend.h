// The image back-end: the built .efi files themselves, loaded by our PE loader and run under CPU
// emulation on the same board as the native back-end. It also keeps what every call cost.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/backends/image/debug_target.h"
#include "sim/backends/image/emulated_cpu.h"
#include "sim/backends/image_sets.h"
#include "sim/core/backend.h"

namespace sim {

// Where the IA-32 PEI image loaded from its .efi file runs in place, as flash below 4 GiB and below
// the platform's volume at 0xFFF00000; copies lie 64 KiB apart.
inline constexpr uint64_t kPeFlashBase = 0xFFE00000;
inline constexpr uint64_t kFlashCopyStride = 0x10000;
inline constexpr uint64_t kPeFlashCopies = 16;

class ImageBackend : public Backend {
 public:
  // The cost of every call made so far, in order.
  virtual const std::vector<image::CallCost> &Costs() const = 0;
  // What the x86-64 copies running in SMM reach outside SMRAM, while recording is on.
  virtual void RecordSmmReach(bool on) = 0;
  virtual const std::vector<image::SmmReach> &SmmReaches() const = 0;
  // Keeps every store module code makes into [base, base + size) from now on, with its width, on
  // both processors: how a test sees the widths of stores into a caller's buffer.
  virtual void WatchStores(uint64_t base, uint64_t size) = 0;
  virtual const std::vector<image::WatchedStore> &WatchedStores() const = 0;
  // The routine of a loaded copy that holds `pc`, as "symbol+offset".
  virtual std::string RoutineAt(uint64_t pc) const = 0;
  // A device with DMA racing x86-64 module code: once module code has written into
  // [address, address + bytes.size()), the next module read of that range first finds `bytes` there.
  virtual void RaceAfterWrite(uint64_t address, std::vector<uint8_t> bytes) = 0;
  // A device with DMA racing module code on either processor: before each module read that touches
  // [base, base + size), `on_read` runs and may change memory. Size 0 removes the hook.
  virtual void HookReads(uint64_t base, uint64_t size, image::EmulatedCpu::ReadHook on_read) = 0;
  // Every basic block module code enters, on both processors: coverage of the images themselves.
  virtual void HookBlocks(image::EmulatedCpu::BlockHook on_block) = 0;
  // A call into module code that has run `limit` instructions stops the board as one that does not
  // return, on both processors.
  virtual void LimitInstructions(uint64_t limit) = 0;
  // Later loads of PlatformHookDxe from its file take PlatformHookDxeUnits.efi: the same driver
  // with every routine whole, for tests that call one the booted image folds into its caller.
  virtual void LoadUnitsImage() = 0;
  // GDB's remote stub on 127.0.0.1 for the module `options` names, from now on: the board stops
  // before the first instruction of the first call into it and serves a client there. False with
  // the reason when the port cannot be had.
  virtual bool Debug(const image::DebugOptions &options, std::string &error) = 0;
};

// Loads the images `compiler` built; its name says which ("Image", "ImageGcc").
std::unique_ptr<ImageBackend> MakeImageBackend(ImageCompiler compiler = ImageCompiler::kClang);

}  // namespace sim
